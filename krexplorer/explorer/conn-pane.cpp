#include "krexplorer/explorer/conn-pane.h"

#include "krfilesys-gui/browser/fs-browse-conn-pane.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace NER {

namespace {

constexpr const char* kSource = "CConnPanev9";
constexpr const char16_t* kOAuthHint = u"Click Servers button to go to Browser Authentication (OAuth2)";

CNerUITablePane* Row() {
    auto* t = new CNerUITablePane();
    t->GetTableBuilder().SetProperty(NerUIProp::RowGap, 4).SetProperty(NerUIProp::ColumnGap, 4);
    return t;
}

CNerUIButton* Button(const CStringW& sText, const char16_t* szTip) {
    auto* b = new CNerUIButton(sText);
    b->SetTooltip(CStringW(szTip));
    return b;
}

CNerUIEdit* Field(int nMinWidth) {
    auto* e = new CNerUIEdit();
    e->SetBorder();
    e->SetProperty(NerUIProp::MinWidth, nMinWidth);
    return e;
}

KrFileSys* PrototypeOf(const CStringW& sUrl) {
    KrFileSys* pFs = KrFindFileSysByUrl(sUrl);
    return pFs;
}

bool IsOneFile(KrFileSys* pFs) {
    return pFs != nullptr && pFs->GetFsString(1) == u"onefile://";
}

} // namespace

CConnPanev9::CConnPanev9(HWND hOwnerWnd, KrConnectInfo* pConnInfo) : CBaseConnPane(hOwnerWnd, pConnInfo) {
    if (pConnInfo == nullptr)
        NerAssertReport(kSource, 0, 0, u"pFO", 0);
    KrBrowseAddConnPaneTexts();
    BuildPane();
}

CConnPanev9::~CConnPanev9() = default;

bool CConnPanev9::BuildPane() {
    const CStringW sUrl = m_pConnInfo != nullptr ? m_pConnInfo->m_sUrl : CStringW();
    KrFileSys* pFs = PrototypeOf(sUrl);
    if (pFs == nullptr)
        pFs = KrGetFileSysPrototype(0);
    if (pFs == nullptr)
        return false;
    const bool bCredentials = pFs->GetFSpropBool(kKrPropNeedsLogin);
    BuildAdvancedOptionList(m_pConnInfo);
    m_OneFileOpt = m_pConnInfo != nullptr
                       ? KrAdvOpt(KrAdvOpt::KindFile, kKrPropOneFileTarget, &m_pConnInfo->m_sPvtKeyPath,
                                  CLocalizedString::LookupPlain(8391), CLocalizedString::LookupPlain(8392))
                       : KrAdvOpt();
    RemoveAll();
    m_pAddressEdit = m_pUserIdEdit = m_pPasswordEdit = nullptr;
    m_pSecureMode = nullptr;

    m_pFsName = new CNerUIStatic(pFs->GetFsString(0));
    m_pFsName->SetTooltip(CStringW(u"Select File System"));
    m_pServers = Button(u"Servers", u"Search for Local servers");
    m_pServers->OnClick(this, &CConnPanev9::OnListServers);
    m_pServers->SetVisible(pFs->GetFSpropBool(kKrPropListsServers));
    m_pMoreLess = Button(m_bShowAdvanced ? u"Less" : u"More", u"Show/Hide Advanced options");
    m_pMoreLess->OnClick(this, &CConnPanev9::OnMoreLess);

    m_pCredentials = Row();
    m_pUserIdEdit = Field(80);
    m_pUserIdEdit->SetCueText(u" " + CLocalizedString::LookupPlain(8474));
    CNerUIEdit* password = CreatePasswordEdit();
    password->SetBorder();
    password->SetProperty(NerUIProp::MinWidth, 80);
    password->SetCueText(u" " + CLocalizedString::LookupPlain(8476));
    CNerUITableBuilder& cred = m_pCredentials->GetTableBuilder();
    cred.Add(m_pUserIdEdit).FillWidth().Add(password).FillWidth();

    auto* address = Row();
    m_pAddressEdit = Field(250);
    m_pAddressEdit->SetCueText(u" Address");
    m_pGo = Button(u"Go", u"Go to the address");
    m_pGo->OnClick(this, &CConnPanev9::OnGo);
    m_pStop = Button(u"Stop", u"Stop the current operation");
    m_pStop->OnClick(this, &CConnPanev9::OnStop);
    m_pStop->SetVisible(false);
    CNerUITableBuilder& addr = address->GetTableBuilder();
    addr.Add(m_pFsName).Add(m_pAddressEdit).FillWidth().Add(m_pGo).Add(m_pStop);
    if (bCredentials)
        cred.Add(m_pServers).Add(m_pMoreLess);
    else
        addr.Add(m_pServers).Add(m_pMoreLess);
    addr.Done();
    cred.Done();
    m_pCredentials->SetVisible(bCredentials);

    m_bBrowserAuth = false;
    if (bCredentials) {
        const CStringW sUserLabel = pFs->GetFsString(129);
        if (!sUserLabel.IsEmpty())
            m_pUserIdEdit->SetCueText(u" " + sUserLabel);
        if (pFs->GetFSpropBool(kKrPropBrowserSignIn)) {
            m_pUserIdEdit->SetProperty(NerUIProp::ReadOnly, true);
            password->SetVisible(false);
            m_bBrowserAuth = true;
            if (m_pConnInfo != nullptr && m_pConnInfo->m_sUserID.IsEmpty())
                SetUserAndPassword(kOAuthHint, CStringW());
        } else {
            const CStringW sPwLabel = pFs->GetFsString(130);
            if (!sPwLabel.IsEmpty())
                password->SetCueText(u" " + sPwLabel);
        }
    }

    m_pThirdRow = Row();
    if (pFs->GetFSpropBool(kKrPropSecureVariant)) {
        m_pSecureMode = new CNerUICheckBox(CLocalizedString::LookupPlain(8397));
        m_pSecureMode->SetTooltip(CLocalizedString::LookupPlain(8398));
        m_pThirdRow->GetTableBuilder().Add(m_pSecureMode).FillWidth();
    } else if (IsOneFile(pFs)) {
        BuildOptionRow(m_pThirdRow->GetTableBuilder(), m_OneFileOpt);
        m_pUserIdEdit->SetVisible(false);
    } else {
        m_pThirdRow->SetVisible(false);
    }
    m_pThirdRow->GetTableBuilder().Done();

    auto* advanced = Row();
    m_nAdvOptCount = AddAdvancedOptionRows(pFs, advanced->GetTableBuilder());
    advanced->GetTableBuilder().Done();
    advanced->SetVisible(m_bShowAdvanced);
    m_pAdvancedPane = advanced;
    m_pMoreLess->SetVisible(m_nAdvOptCount > 0);

    GetTableBuilder()
        .AddRow(address)
        .FillWidth()
        .AddRow(m_pCredentials)
        .FillWidth()
        .AddRow(m_pThirdRow)
        .FillWidth()
        .AddRow(advanced)
        .FillWidth()
        .Done();
    LoadFromConnectInfo();
    return true;
}

bool CConnPanev9::LoadFromConnectInfo() {
    if (m_pConnInfo == nullptr)
        return false;
    KrFileSys* pFs = PrototypeOf(m_pConnInfo->m_sUrl);
    if (pFs == nullptr)
        return false;
    CStringW sUrl = m_pConnInfo->m_sUrl;
    if (sUrl.IsEmpty())
        sUrl = pFs->GetFsString(1);
    SetTypedUrl(sUrl);
    if (!m_bBrowserAuth || !m_pConnInfo->m_sUserID.IsEmpty())
        SetUserAndPassword(m_pConnInfo->m_sUserID, m_pConnInfo->GetPasswordPlain());
    if (m_pSecureMode != nullptr)
        m_pSecureMode->SetCheck(m_pConnInfo->IsSecure());
    if (IsOneFile(pFs)) {
        ExchangeOptionRow(m_OneFileOpt, false);
    } else {
        for (size_t i = 0; i < m_arrAdvOpts.GetCount(); ++i)
            ExchangeOptionRow(m_arrAdvOpts[i], false);
    }
    return true;
}

void CConnPanev9::SaveToConnectInfo(bool bStartEmpty) {
    if (m_pConnInfo == nullptr)
        return;
    if (bStartEmpty)
        *m_pConnInfo = KrConnectInfo();
    m_pConnInfo->m_sUrl = m_pAddressEdit != nullptr ? GetTypedUrl() : CStringW();
    KrFileSys* pFs = PrototypeOf(m_pConnInfo->m_sUrl);
    if (pFs == nullptr)
        return;
    for (size_t i = 0; i < m_arrAdvOpts.GetCount(); ++i)
        ExchangeOptionRow(m_arrAdvOpts[i], true);
    if (m_pUserIdEdit != nullptr && !m_bBrowserAuth)
        m_pConnInfo->m_sUserID = m_pUserIdEdit->GetEditText();
    if (m_pPasswordEdit != nullptr && !m_bBrowserAuth)
        m_pConnInfo->SetPasswordPlain(m_pPasswordEdit->GetEditText());
    if (pFs->GetFSpropBool(kKrPropSecureVariant) && m_pSecureMode != nullptr)
        m_pConnInfo->SetSecure(m_pSecureMode->IsChecked());
    if (IsOneFile(pFs))
        ExchangeOptionRow(m_OneFileOpt, true);
}

void CConnPanev9::SetUserAndPassword(const CStringW& sUserId, const CStringW& sPassword) {
    if (m_pUserIdEdit != nullptr)
        m_pUserIdEdit->SetEditText(sUserId);
    if (m_pPasswordEdit != nullptr)
        m_pPasswordEdit->SetEditText(sPassword);
}

bool CConnPanev9::SetBusy(bool bBusy) {
    if (bBusy == m_bBusy)
        return true;
    m_bBusy = bBusy;
    // Without any file system nothing was built.
    if (m_pGo == nullptr)
        return true;
    m_pFsName->SetEnabled(!bBusy);
    if (m_pUserIdEdit != nullptr && !m_bBrowserAuth)
        m_pUserIdEdit->SetProperty(NerUIProp::ReadOnly, bBusy);
    if (m_pPasswordEdit != nullptr)
        m_pPasswordEdit->SetProperty(NerUIProp::ReadOnly, bBusy);
    if (m_pAddressEdit != nullptr)
        m_pAddressEdit->SetProperty(NerUIProp::ReadOnly, bBusy);
    m_pGo->SetVisible(!bBusy);
    m_pGo->SetEnabled(!bBusy);
    m_pStop->SetVisible(bBusy);
    m_pStop->SetEnabled(bBusy);
    m_pServers->SetEnabled(!bBusy);
    return true;
}

bool CConnPanev9::ShowAdvancedOptions(bool bShow) {
    const bool bWas = m_bShowAdvanced;
    if (bShow == m_bShowAdvanced)
        return bWas;
    m_bShowAdvanced = bShow;
    if (m_pAdvancedPane != nullptr)
        m_pAdvancedPane->SetVisible(bShow);
    if (m_pMoreLess != nullptr)
        m_pMoreLess->SetText(bShow ? u"Less" : u"More");
    return bWas;
}

void CConnPanev9::Post(UINT nCommand, LPARAM lParam) {
    if (m_hOwnerWnd != nullptr)
        ::PostMessageW(m_hOwnerWnd, WM_COMMAND, nCommand, lParam);
}

bool CConnPanev9::OnGo() {
    SaveToConnectInfo(true);
    Post(kKrCmdConnect, 0);
    return true;
}

bool CConnPanev9::OnStop() {
    if (!m_bBusy) {
        NerAssertReport(kSource, 0, 0, u"false", 0);
        return true;
    }
    if (m_pStop != nullptr)
        m_pStop->SetEnabled(false);
    Post(kKrCmdStop, 0);
    return true;
}

bool CConnPanev9::OnListServers() {
    SaveToConnectInfo(true);
    const int nIndex = KrFindFileSysIndexByUrl(m_pConnInfo->m_sUrl);
    const CStringW sUrl = m_pConnInfo->m_sUrl;
    const int scheme = sUrl.Find(u"://");
    m_pConnInfo->m_sUrl = scheme >= 0 ? sUrl.Left(scheme + 3) : CStringW();
    LoadFromConnectInfo();
    Post(kKrCmdPaneConnect, nIndex);
    return true;
}

bool CConnPanev9::OnEnter() {
    SaveToConnectInfo(true);
    const CStringW& sUrl = m_pConnInfo->m_sUrl;
    const int scheme = sUrl.Find(u"://");
    const bool bNoServer = scheme >= 0 && sUrl.GetLength() == scheme + 3;
    KrFileSys* pFs = PrototypeOf(sUrl);
    if (!bNoServer)
        return OnGo();
    if (pFs != nullptr && pFs->GetFSpropBool(kKrPropListsServers))
        return OnListServers();
    return true;
}

void CConnPanev9::OnFileSystemChosen(int nIndex) {
    if (nIndex < 0)
        return;
    KrFileSys* pFs = KrGetFileSysPrototype(nIndex);
    if (pFs == nullptr)
        return;
    m_arrAdvOpts.RemoveAll();
    *m_pConnInfo = KrConnectInfo();
    m_pConnInfo->m_sUrl = pFs->GetFsString(1);
    BuildPane();
    Post(kKrCmdKind, nIndex);
}

} // namespace NER
