/*
 * Builds a column of rows from the connection record and moves values between those rows and the
 * record. Rebuild throws the old elements away and lays out new ones for the record's kind and the
 * current mode, leaving a null pointer for each field it did not make. LoadFields and SaveFields
 * rely on those nulls: a field that is not there is skipped, and its member of the record keeps
 * its value. A rebuild fills in only the address, so LoadFields has to follow it before SaveFields
 * may run; otherwise empty fields would be written over the record.
 */
#include "krfilesys-gui/browser/fs-browse-conn-pane.h"

#include <iterator>
#include <mutex>

#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/browser/fs-location-lists.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-localize.h"

namespace NER {

namespace {

using namespace KrBrowsePaneText;

const char16_t kOneFilePrefix[] = u"onefile://";

// Each run opens with a decimal id, and the name and text pairs after it take consecutive ids:
// 8445 covers the changeable OAuth line, 8446 the fixed one and 8447 the fixed user id. Ids that
// are not adjacent need a run of their own, as 8474 and 8476 do. The order must match the
// KrBrowsePaneText enum, or look-ups return the wrong text.
const char16_t* const kBrowsePaneTexts[] = {
    u"",
    u"8391",
    u"Browse_Str_OneFileTarget",
    u"One File",
    u"Browse_Tip_OneFileTarget",
    u"Local File into which the entire file/folder tree is written to or read from",
    u"",
    u"8397",
    u"Browse_Str_SecureMode",
    u"Secure Mode (Encrypted by SSL)",
    u"Browse_Tip_SecureMode",
    u"Checked: Encrypt exchange of UserID and Password, encrypt transmission of data using SSL or similar "
    u"scheme. More secure but a bit slower. \nUnchecked: Do not encrypt UserID and Password, do not encrypt "
    u"transfer of data. Works faster but is less secure.",
    u"",
    u"8445",
    u"Browse_TipLine_OAuth2_Chang",
    u"OAuth: Click GO button and Account Credentials will be requested in Your Browser",
    u"Browse_TipLine_OAuth2_Fixed",
    u"OAuth UserId is %1. You cannot change OAuth credentials here, but you can Add New Account by clicking "
    u"the New button",
    u"Browse_TipLine_UserId_Fixed",
    u"UserId is %1. To change Account Credentials or Connect Options go to Accounts tab and click Account to "
    u"edit",
    u"",
    u"8474",
    u"KrConnSetup_UserID",
    u"UserId or Email",
    u"",
    u"8476",
    u"KrConnSetup_Password",
    u"Password",
};

// Every table of the pane spaces its cells alike.
CNerUITableBuilder& StartTable(CNerUITablePane* pane) {
    return pane->GetTableBuilder().SetProperty(NerUIProp::ColumnGap, 4).SetProperty(NerUIProp::RowGap, 4);
}

CNerUITablePane* NewTable() {
    auto* pane = new CNerUITablePane();
    StartTable(pane);
    return pane;
}

// A whole row of a table: across the width and to the row's end.
void AddWholeRow(CNerUITableBuilder& builder, INerUIElement* element) {
    builder.Add(element).FillWidth().SpanToRowEnd();
}

// A line of the account row instead of its fields: wrapped, never cut with an ellipsis (the
// toolkit breaks lines only of a multi-line text).
CNerUIStatic* NewAccountLine(const CStringW& sText) {
    auto* line = new CNerUIStatic(sText);
    line->SetMultiline();
    line->SetWrapWords();
    return line;
}

CNerUIEdit* NewField(CNerUIEdit* edit, int nMinChars) {
    edit->SetBorder();
    edit->SetDefaultColours();
    edit->SetMinWidthChars(nMinChars);
    return edit;
}

// The kind's own cue, else the default text after one blank.
CStringW CueOf(KrFileSys* pFs, int nProp, int nDefaultId) {
    CStringW sCue = pFs != nullptr ? pFs->GetFsString(nProp) : CStringW();
    if (sCue.IsEmpty())
        sCue = CStringW(u" ") + CLocalizedString::LookupPlain(nDefaultId);
    return sCue;
}

CStringW PrefixOf(KrFileSys* pFs) {
    return pFs != nullptr ? pFs->GetFsString(kKrPropUrlPrefix) : CStringW();
}

// A null kind has an empty prefix and so is never the one-file kind; callers pass the result of a
// look-up without checking it first.
bool IsOneFileKind(KrFileSys* pFs) {
    return PrefixOf(pFs).Compare(kOneFilePrefix) == 0;
}

// Only the rows the last rebuild built have elements to exchange.
bool HasElements(const KrAdvOpt& row) {
    // Rebuild lists the options in every mode but makes their rows only in mode 1, so the list can
    // hold options with nothing on screen.
    return row.m_pCheckBox != nullptr || row.m_pEdit != nullptr;
}

} // namespace

void KrBrowseAddConnPaneTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        CLocalizedString::AddStrings(kBrowsePaneTexts, static_cast<int>(std::size(kBrowsePaneTexts)));
    });
}

// The order matters: Rebuild looks up the texts and BuildInfoRow reads the colours, so both must
// be ready before the first layout. Called from a constructor, Rebuild runs this class's version
// even if a further class overrides it.
CBrowseConnPane::CBrowseConnPane(HWND hOwnerWnd, KrConnectInfo* pConnInfo)
    : CBaseConnPane(hOwnerWnd, pConnInfo) {
    KrBrowseAddConnPaneTexts();
    m_InfoColors.m_text = ::GetSysColor(COLOR_INFOTEXT);
    m_InfoColors.m_back = ::GetSysColor(COLOR_INFOBK);
    Rebuild();
}

CBrowseConnPane::~CBrowseConnPane() {
    m_Font.Release();
}

bool CBrowseConnPane::Rebuild() {
    const CStringW sUrl = m_pConnInfo != nullptr ? m_pConnInfo->m_sUrl : CStringW();
    KrFileSys* pFs = KrFindFileSysByUrl(sUrl);
    // An address that no kind accepts is laid out as the first registered kind. LoadFields and
    // SaveFields do not fall back this way, so there such an address has no kind.
    if (pFs == nullptr)
        pFs = KrGetFileSysPrototype(0);

    BuildAdvancedOptionList(m_pConnInfo);
    // The target file lives in the record's m_sPvtKeyPath. The option is given that member's
    // address, so the record must stay in place as long as the option is in use.
    m_OneFileOpt = m_pConnInfo != nullptr
                       ? KrAdvOpt(KrAdvOpt::KindFile, kKrPropOneFileTarget, &m_pConnInfo->m_sPvtKeyPath,
                                  CLocalizedString::LookupPlain(Browse_Str_OneFileTarget),
                                  CLocalizedString::LookupPlain(Browse_Tip_OneFileTarget))
                       : KrAdvOpt();

    RemoveAll();
    // These pointed to elements just removed. Each must be cleared, because the rows below are
    // made only for some kinds and modes, and the other methods take a non-null pointer as a field
    // on screen.
    m_pAddressRow = m_pAccountRow = m_pOneFileRow = m_pInfoRow = nullptr;
    m_pSecureCheck = nullptr;
    m_pInfoText = nullptr;
    m_pAddressEdit = m_pUserIdEdit = m_pPasswordEdit = nullptr;
    m_pAdvancedPane = nullptr;

    m_Font.Release();
    m_Font.InitDerived(NerUIFontCache().GetCurrentCodePage(), 2, false);

    m_pAddressRow = NewTable();
    auto* address = NewField(new CNerUIEdit(), 8);
    address->SetCueText(u" Address");
    m_pAddressEdit = address;
    m_pAddressRow->GetTableBuilder().Add(address).NoVerticalFill().FillWidth().Done();
    address->SetProperty(NerUIProp::Enabled, true);
    address->SetEditText(KrUrlToLocalPath(sUrl));

    m_Font.ApplyTo(this);
    CNerUITableBuilder& builder = StartTable(this);
    AddWholeRow(builder, m_pAddressRow);

    // The one-file kind gets the account row even when it needs no login, because that step also
    // makes its target file row and password field.
    const bool bOneFile = IsOneFileKind(pFs);
    if ((pFs != nullptr && pFs->GetFSpropBool(kKrPropNeedsLogin)) || bOneFile)
        BuildAccountRow(pFs, bOneFile);

    if (pFs != nullptr && pFs->GetFSpropBool(kKrPropSecureVariant)) {
        auto* box = new CNerUICheckBox(CLocalizedString::LookupPlain(Browse_Str_SecureMode));
        box->SetTooltip(CLocalizedString::LookupPlain(Browse_Tip_SecureMode));
        m_pSecureCheck = box;
        CNerUITablePane* row = NewTable();
        row->GetTableBuilder().Add(box).NoVerticalFill().FillWidth().Done();
        AddWholeRow(builder, row);
    }

    if (m_nMode == 1) {
        // Held by a reference because the table joins the layout only if at least one option row
        // came out; otherwise it is let go here.
        CNerRefPtr<CNerUITablePane> options(NewTable());
        m_nAdvOptCount = AddAdvancedOptionRows(pFs, options->GetTableBuilder());
        options->GetTableBuilder().Done();
        if (m_nAdvOptCount >= 1) {
            options->SetProperty(NerUIProp::Visible, m_bShowAdvanced);
            m_pAdvancedPane = options;
            AddWholeRow(builder, options);
        }
    }

    // Unlike BuildAccountRow, this only makes the row; adding it last keeps the info text at the
    // bottom.
    BuildInfoRow(pFs, sUrl);
    AddWholeRow(builder, m_pInfoRow);
    builder.Done();
    return true;
}

// Continues the table that Rebuild has started and adds its rows there itself. The address row
// must exist already, since the one-file case hides it.
void CBrowseConnPane::BuildAccountRow(KrFileSys* pFs, bool bOneFile) {
    CNerUITableBuilder& builder = GetTableBuilder();
    m_pAccountRow = NewTable();
    CNerUITableBuilder& row = m_pAccountRow->GetTableBuilder();
    const CStringW sUserId = m_pConnInfo != nullptr ? m_pConnInfo->m_sUserID : CStringW();
    // Kinds that sign in through the browser get a line instead of fields, so both edits stay null
    // and SaveFields leaves the stored user id and password alone.
    if (m_nMode == 1 && pFs != nullptr && pFs->GetFSpropBool(kKrPropBrowserSignIn)) {
        const CStringW sLine = sUserId.IsEmpty()
                                   ? CLocalizedString::LookupPlain(Browse_TipLine_OAuth2_Chang)
                                   : CLocalizedString::LookupFormat1(Browse_TipLine_OAuth2_Fixed, sUserId);
        row.Add(NewAccountLine(sLine)).FillWidth();
    } else if (m_nMode == 1) {
        auto* userId = NewField(new CNerUIEdit(), 4);
        m_pUserIdEdit = userId;
        row.Add(userId).NoVerticalFill().FillWidth();
        if (bOneFile) {
            // The target file stands where the address would be, directly under it.
            m_pOneFileRow = NewTable();
            BuildOptionRow(m_pOneFileRow->GetTableBuilder(), m_OneFileOpt);
            m_pOneFileRow->GetTableBuilder().Done();
            // Added before the account row, so the target file stands above the password.
            AddWholeRow(builder, m_pOneFileRow);
            m_pAddressRow->SetProperty(NerUIProp::Visible, false);
            // Hidden rather than left out: the edit still takes the user id in LoadFields and
            // hands it back in SaveFields.
            userId->SetProperty(NerUIProp::Visible, false);
        } else {
            m_pAddressRow->SetProperty(NerUIProp::Visible, true);
        }
        CNerUIEdit* password = NewField(CreatePasswordEdit(), 4);
        row.Add(password).NoVerticalFill().FillWidth();
        userId->SetCueText(CueOf(pFs, kKrPropUserIdLabel, KrConnSetup_UserID));
        password->SetCueText(CueOf(pFs, kKrPropPasswordLabel, KrConnSetup_Password));
    } else {
        // With no user id the line reads "UserId is (default). To change Account Credentials...".
        const CStringW sShown = sUserId.IsEmpty() ? CStringW(u"(default)") : sUserId;
        row.Add(NewAccountLine(CLocalizedString::LookupFormat1(Browse_TipLine_UserId_Fixed, sShown)))
            .FillWidth();
    }
    row.Done();
    AddWholeRow(builder, m_pAccountRow);
}

void CBrowseConnPane::BuildInfoRow(KrFileSys* pFs, const CStringW& sUrl) {
    m_pInfoRow = NewTable();
    m_pInfoRow->SetProperty(NerUIProp::Visible, false);
    m_pInfoRow->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(m_InfoColors.m_text));
    m_pInfoRow->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(m_InfoColors.m_back));
    m_pInfoText = new CNerUIText();
    m_pInfoText->SetProperty(NerUIProp::Multiline, true);
    m_pInfoText->SetProperty(NerUIProp::WordWrap, true);
    m_pInfoRow->GetTableBuilder()
        .Add(KrMakeFsIconElement(u"info.ico", true))
        .NoFill()
        .SetCellPaddingTop(4)
        .SetCellPaddingLeft(4)
        .Add(m_pInfoText)
        .FillWidth()
        .SetCellPaddingAll(4)
        .EndRow()
        .Done();
    // In the other modes the row stays hidden until ShowProgressText reveals it.
    if (m_nMode != 1)
        return;
    // A record that names only its kind (just chosen) gets the kind's help.
    if (sUrl.IsEmpty() || sUrl.Compare(PrefixOf(pFs).GetString()) == 0) {
        CStringW sTip, sShortTip;
        KrGetFsKindTips(KrFindFileSysIndexByUrl(sUrl), sTip, sShortTip);
        m_pInfoText->SetText(sTip);
        m_pInfoRow->SetProperty(NerUIProp::Visible, true);
    } else {
        m_pInfoRow->SetProperty(NerUIProp::Visible, false);
    }
}

bool CBrowseConnPane::LoadFields() {
    if (m_pConnInfo == nullptr)
        return true;
    const CStringW& sUrl = m_pConnInfo->m_sUrl;
    KrFileSys* pFs = sUrl.IsEmpty() ? nullptr : KrFindFileSysByUrl(sUrl);
    SetTypedUrl(sUrl);
    m_bSecureShown = m_pConnInfo->IsSecure();
    // The box and m_bSecureShown must be set together: SaveFields takes a difference between them
    // as a click by the user and would rewrite the scheme.
    if (m_pSecureCheck != nullptr)
        m_pSecureCheck->SetCheck(m_bSecureShown);
    if (m_pUserIdEdit != nullptr)
        m_pUserIdEdit->SetEditText(m_pConnInfo->m_sUserID);
    if (m_pPasswordEdit != nullptr)
        m_pPasswordEdit->SetEditText(m_pConnInfo->GetPasswordPlain());
    // The row belongs to the last layout and the kind to the record's present URL. Both are
    // checked because the URL may have changed kind since the rebuild.
    if (m_pOneFileRow != nullptr && IsOneFileKind(pFs))
        ExchangeOptionRow(m_OneFileOpt, false);
    for (size_t i = 0; i < m_arrAdvOpts.GetCount(); ++i)
        if (HasElements(m_arrAdvOpts[i]))
            ExchangeOptionRow(m_arrAdvOpts[i], false);
    return true;
}

void CBrowseConnPane::SaveFields() {
    if (m_pConnInfo == nullptr)
        return;
    m_pConnInfo->m_sUrl = GetTypedUrl();
    // The kind comes from the URL just typed, which may differ from the one the rows were built
    // for.
    KrFileSys* pFs = KrFindFileSysByUrl(m_pConnInfo->m_sUrl);
    if (pFs == nullptr)
        return;
    if (m_pUserIdEdit != nullptr)
        m_pConnInfo->m_sUserID = m_pUserIdEdit->GetEditText();
    if (m_pPasswordEdit != nullptr)
        m_pConnInfo->SetPasswordPlain(m_pPasswordEdit->GetEditText());
    // The URL typed is the URL used: the box changes the scheme only when the user changed the
    // box itself since the fields were shown; else it follows what was typed.
    if (pFs->GetFSpropBool(kKrPropSecureVariant) && m_pSecureCheck != nullptr) {
        // The address then shows the scheme the box made: the next Save reads it back.
        if (m_pSecureCheck->IsChecked() != m_bSecureShown) {
            m_pConnInfo->SetSecure(m_pSecureCheck->IsChecked());
            SetTypedUrl(m_pConnInfo->m_sUrl);
        }
        m_bSecureShown = m_pConnInfo->IsSecure();
        m_pSecureCheck->SetCheck(m_bSecureShown);
    }
    if (m_pOneFileRow != nullptr && IsOneFileKind(pFs))
        ExchangeOptionRow(m_OneFileOpt, true);
    for (size_t i = 0; i < m_arrAdvOpts.GetCount(); ++i)
        if (HasElements(m_arrAdvOpts[i]))
            ExchangeOptionRow(m_arrAdvOpts[i], true);
}

// Rebuilds even when the mode is unchanged, so anything typed but not yet saved is lost; call
// SaveFields first to keep it.
void CBrowseConnPane::SetMode(int32_t nMode) {
    m_nMode = nMode;
    Rebuild();
}

// Calls are not counted: after two calls with true, a single false makes the address editable
// again.
bool CBrowseConnPane::SetBusy(bool bBusy) {
    if (bBusy == m_bBusy)
        return true;
    m_bBusy = bBusy;
    if (m_pAddressEdit == nullptr)
        return true;
    // The property alone reaches only a window made later; a live control is told as well.
    m_pAddressEdit->SetProperty(NerUIProp::ReadOnly, bBusy);
    if (HWND hEdit = m_pAddressEdit->GetOwnWindow())
        ::SendMessageW(hEdit, EM_SETREADONLY, bBusy ? TRUE : FALSE, 0);
    return true;
}

// Works in any mode because Rebuild always makes the info row. The text replaces any help shown
// there, and an empty text still leaves the row visible.
void CBrowseConnPane::ShowProgressText(const CStringW& sText) {
    if (m_pInfoRow == nullptr || m_pInfoText == nullptr)
        return;
    m_pInfoRow->SetProperty(NerUIProp::Visible, true);
    m_pInfoText->SetProperty(NerUIProp::Visible, true);
    m_pInfoText->SetText(sText);
}

} // namespace NER
