/*
 * Keeps the fields of a connection pane and the KrConnectInfo behind them in step, and offers a
 * popup list to switch the file system. BuildPane picks the controls by the file system of the
 * connection's URL and LoadFromConnectInfo fills them; choosing another file system resets the
 * connection and builds the pane again. Go, Servers and Enter write the fields back with
 * SaveToConnectInfo before a command is posted to the owner window, so the order is save, then
 * post. The popup is hidden after a choice and destroyed at the next opening or with the pane.
 */
#include "krexplorer/explorer/conn-pane.h"

#include "krfilesys-gui/browser/fs-browse-conn-pane.h"
#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/browser/fs-file-view.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-secret-text.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "krfilesys/core/AccountManager.h"
#include "platform-gui/api/win32.h"
#include "windows-gui/ui/NerUIAccessible.h"

namespace NER {

namespace {

constexpr const char* kSource = "CConnPanev9";
// Display text for the read-only user field while no user is signed in. It is not a user id, which
// is why SaveToConnectInfo leaves that field unread when m_bBrowserAuth is set.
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

// String 1 of a file system is the URL prefix that OnFileSystemChosen also puts in as the new
// address. Null is allowed and counts as no.
bool IsOneFile(KrFileSys* pFs) {
    return pFs != nullptr && pFs->GetFsString(1) == u"onefile://";
}

} // namespace

// A null pConnInfo is reported, and the pane is still built, for the file system at index 0.
// OnShowFavorites calls the two function members set here and takes an empty one as no bookmarks
// or nothing picked.
CConnPanev9::CConnPanev9(HWND hOwnerWnd, KrConnectInfo* pConnInfo) : CBaseConnPane(hOwnerWnd, pConnInfo) {
    if (pConnInfo == nullptr)
        NerAssertReport(kSource, 0, 0, u"pFO", 0);
    KrBrowseAddConnPaneTexts();
    // TPM_RETURNCMD makes the call return the id of the chosen item, or 0 when the menu is
    // dismissed, and TPM_NONOTIFY keeps menu messages from the owner window. The alignment puts
    // the middle of the menu at x.
    m_pfnTrackMenu = [this](HMENU menu, int x, int y) {
        return static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_CENTERALIGN, x, y,
                                                  0, m_hOwnerWnd, nullptr));
    };
    m_pfnListBookmarks = [](int nFsIndex, CNerList<KrFolderCoords>& bookmarks) {
        KrAccounts().ListBookmarksForFileSys(nFsIndex, bookmarks);
    };
    BuildPane();
}

// The popup's events call back into this pane, so the popup has to go first.
CConnPanev9::~CConnPanev9() {
    ClosePopup();
}

// Runs from the constructor and again when another file system is chosen. m_bShowAdvanced outlives
// the rebuild, so the advanced options stay open or closed as they were. Without a file system it
// returns false before it has changed a member.
bool CConnPanev9::BuildPane() {
    const CStringW sUrl = m_pConnInfo != nullptr ? m_pConnInfo->m_sUrl : CStringW();
    KrFileSys* pFs = PrototypeOf(sUrl);
    if (pFs == nullptr)
        pFs = KrGetFileSysPrototype(0);
    if (pFs == nullptr)
        return false;
    const bool bCredentials = pFs->GetFSpropBool(kKrPropNeedsLogin);
    BuildAdvancedOptionList(m_pConnInfo);
    // The option is given the address of a field inside the connection. Resetting the connection
    // by assignment keeps that address good; putting another object in its place would not.
    m_OneFileOpt = m_pConnInfo != nullptr
                       ? KrAdvOpt(KrAdvOpt::KindFile, kKrPropOneFileTarget, &m_pConnInfo->m_sPvtKeyPath,
                                  CLocalizedString::LookupPlain(8391), CLocalizedString::LookupPlain(8392))
                       : KrAdvOpt();
    RemoveAll();
    // The controls these point to have just been removed from the pane. m_pSecureMode stays null
    // unless the file system has a secure variant, and loading and saving test for that.
    m_pAddressEdit = m_pUserIdEdit = m_pPasswordEdit = nullptr;
    m_pSecureMode = nullptr;

    m_pFsName = Button(pFs->GetFsString(0), u"Select File System");
    m_pFsName->OnClick(this, &CConnPanev9::OnSelectFileSystem);
    m_pFsName->AddEventHandler(NerUIEvent::Blur,
                               new CNerSimpleEventHandlerT<CConnPanev9>(this, &CConnPanev9::OnSelectorBlur));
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
    // No drawing of the bookmark icon in this pane's text buttons: a down mark stands for it.
    m_pFavorites = Button(u"\u25BE", u"Show Favorites");
    m_pFavorites->OnClick(this, &CConnPanev9::OnShowFavorites);
    CNerUITableBuilder& addr = address->GetTableBuilder();
    addr.Add(m_pFsName).Add(m_pAddressEdit).FillWidth().Add(m_pGo).Add(m_pStop).Add(m_pFavorites);
    // Servers and More go at the end of the credentials row when there is one. Otherwise that row
    // is hidden and would hide them too, so they join the address row.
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
        // With browser sign-in there is nothing to type: the user field becomes read-only and the
        // password field disappears. The hint is put in when the connection has no user id; a
        // known id is filled in by LoadFromConnectInfo.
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
    // The number of rows added decides whether the More button shows, so a file system without
    // advanced options gets no button that opens an empty pane.
    m_nAdvOptCount = AddAdvancedOptionRows(pFs, advanced->GetTableBuilder());
    advanced->GetTableBuilder().Done();
    advanced->SetVisible(m_bShowAdvanced);
    m_pAdvancedPane = advanced;
    m_pMoreLess->SetVisible(m_nAdvOptCount > 0);

    // The upper table takes Enter from both the address and the credentials.
    m_pUpper = new CNerUITablePane();
    m_pUpper->GetTableBuilder().AddRow(address).FillWidth().AddRow(m_pCredentials).FillWidth().Done();
    m_pUpper->AddEventHandler(
        NerUIEvent::Key, new CNer1ArgEventHandlerT<CConnPanev9, CNerUIEvent&>(this, &CConnPanev9::OnKeyDown));
    GetTableBuilder()
        .AddRow(m_pUpper)
        .FillWidth()
        .AddRow(m_pThirdRow)
        .FillWidth()
        .AddRow(advanced)
        .FillWidth()
        .Done();
    // Has to come last, since it writes into the controls made above. Its result is not passed on:
    // a pane without a connection still counts as built.
    LoadFromConnectInfo();
    return true;
}

// Copies the connection into the fields that exist. It adds and removes no controls; that is the
// work of BuildPane.
bool CConnPanev9::LoadFromConnectInfo() {
    if (m_pConnInfo == nullptr)
        return false;
    KrFileSys* pFs = PrototypeOf(m_pConnInfo->m_sUrl);
    if (pFs == nullptr)
        return false;
    CStringW sUrl = m_pConnInfo->m_sUrl;
    // An empty URL is shown as the bare prefix of the file system, while the connection itself
    // stays empty until the next save.
    if (sUrl.IsEmpty())
        sUrl = pFs->GetFsString(1);
    SetTypedUrl(sUrl);
    // With browser sign-in, an empty user id would wipe out the hint that BuildPane has put into
    // the field.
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

// The way back from the fields to the connection. With bStartEmpty the connection is reset first,
// so what the pane has no field for does not carry over from the previous one. The file system is
// looked up by the URL as typed now, not the one the pane was built for; if none matches, the URL
// alone is stored.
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
    // Both tests are needed, because the typed URL may belong to another file system than the one
    // the check box was made for.
    if (pFs->GetFSpropBool(kKrPropSecureVariant) && m_pSecureMode != nullptr)
        m_pConnInfo->SetSecure(m_pSecureMode->IsChecked());
    if (IsOneFile(pFs))
        ExchangeOptionRow(m_OneFileOpt, true);
}

void CConnPanev9::SetUserAndPassword(const CStringW& sUserId, const CStringW& sPassword) {
    if (m_pUserIdEdit != nullptr) {
        m_pUserIdEdit->SetEditText(sUserId);
        // A long user id shows from its start.
        m_pUserIdEdit->SetSel(0, 0, false);
    }
    if (m_pPasswordEdit != nullptr)
        m_pPasswordEdit->SetEditText(sPassword);
}

// Switches the pane between waiting for input and running an operation. While busy, the fields are
// read-only and Stop stands in the place of Go. A call that changes nothing returns at once and so
// causes no repaint.
bool CConnPanev9::SetBusy(bool bBusy) {
    if (bBusy == m_bBusy)
        return true;
    m_bBusy = bBusy;
    // Without any file system nothing was built.
    if (m_pGo == nullptr)
        return true;
    m_pFsName->SetEnabled(!bBusy);
    // With browser sign-in the user field is read-only for good, so the end of an operation must
    // not open it for typing.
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
    m_pFavorites->SetEnabled(!bBusy);
    // Go and Stop trade places: the row paints its background again where the one that hides
    // stood, so no part of it stays on the screen.
    m_pUpper->Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force);
    return true;
}

// Returns the state from before the call, so that a caller can put it back later.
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

// Posting returns at once, so the owner acts after the calling handler has finished. lParam
// carries a file system index for some commands and 0 for the others.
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
    // Disabled right away so that a second click does not post a second stop. SetBusy(true)
    // enables it again for the next operation.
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
    // The order counts: the options and values of the old file system are dropped first, then the
    // new prefix is set, since BuildPane finds the file system by the URL.
    m_arrAdvOpts.RemoveAll();
    *m_pConnInfo = KrConnectInfo();
    m_pConnInfo->m_sUrl = pFs->GetFsString(1);
    BuildPane();
    Post(kKrCmdKind, nIndex);
}

bool CConnPanev9::OnKeyDown(CNerUIEvent& ev) {
    if (ev.m_nType != NerUIEvent::Key || !ev.m_bDown)
        return false;
    // Escape is taken here only while the popup is showing; otherwise it is left to others.
    if (ev.m_nVirtualKey == VK_ESCAPE && IsFsPopupOpen())
        return OnFsPopupDismissed();
    if (ev.m_nVirtualKey != VK_RETURN)
        return false;
    OnEnter();
    return true;
}

// Ids are positions in the full list counted from 1, because 0 means that nothing was picked. A
// bookmark with neither a name nor a URL gets no item but still uses up its number: if the second
// of three is left out, the ids are 1 and 3, and 3 still leads to the third bookmark. A URL used
// as the text has its passwords masked.
std::vector<std::pair<UINT, CStringW>> KrFavoritesMenuItems(const CNerList<KrFolderCoords>& bookmarks) {
    std::vector<std::pair<UINT, CStringW>> items;
    UINT n = 0;
    for (POSITION pos = bookmarks.GetHeadPosition(); pos != nullptr;) {
        const KrFolderCoords& b = bookmarks.GetNext(pos);
        ++n;
        CStringW sText = b.m_sBmkName;
        if (sText.IsEmpty())
            sText = NerMaskUrlPasswords(b.m_Eff_Conn.m_sUrl);
        if (!sText.IsEmpty())
            items.emplace_back(n, sText);
    }
    return items;
}

// Moves x when the point lies on no monitor. With a nearest work area from 0 to 1920, x = 2000
// becomes 1920 and x = -50 becomes 0. y helps to find the monitor and is not corrected.
int KrClampToWorkArea(int x, int y) {
    const POINT pt{x, y};
    if (::MonitorFromPoint(pt, MONITOR_DEFAULTTONULL) != nullptr)
        return x;
    HMONITOR nearest = ::MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (nearest == nullptr || !::GetMonitorInfoW(nearest, &mi))
        return x;
    if (x < mi.rcWork.left)
        return mi.rcWork.left;
    if (x > mi.rcWork.right)
        return mi.rcWork.right;
    return x;
}

bool CConnPanev9::OnShowFavorites() {
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr)
        NerAssertReport(kSource, 0, 0, u"bc", 0);
    CNerList<KrFolderCoords> bookmarks;
    if (m_pfnListBookmarks && m_pConnInfo != nullptr)
        m_pfnListBookmarks(KrFindFileSysIndexByUrl(m_pConnInfo->m_sUrl), bookmarks);
    if (menu == nullptr)
        return true;
    for (const auto& [id, text] : KrFavoritesMenuItems(bookmarks))
        ::AppendMenuW(menu, MF_STRING, id, text.GetString());
    RECT rc{};
    // Without a host window the button has no place on the screen, and the rectangle stays at
    // zero.
    if (m_pFavorites != nullptr && m_pFavorites->GetHostWindow() != nullptr) {
        rc = NerUIElementScreenRect(m_pFavorites);
    }
    const int x = KrClampToWorkArea(rc.right, rc.bottom);
    const UINT picked = m_pfnTrackMenu ? m_pfnTrackMenu(menu, x, rc.bottom) : 0;
    ::DestroyMenu(menu);
    // Checks the id against the whole list, not against the number of menu items, since skipped
    // bookmarks keep their numbers.
    if (picked == 0 || picked > bookmarks.GetCount())
        return true;
    POSITION pos = bookmarks.FindIndex(picked - 1);
    if (pos == nullptr)
        return true;
    *m_pConnInfo = bookmarks.GetAt(pos).m_Eff_Conn;
    // The fields must show the chosen bookmark before OnGo, which saves them back into the
    // connection; without this the old address would overwrite the choice.
    LoadFromConnectInfo();
    return OnGo();
}

// BM_SETSTATE changes how the button is drawn and clicks nothing. The button looks pressed for as
// long as the list is open.
void CConnPanev9::MarkSelectorPressed(bool bPressed) {
    if (m_pFsName == nullptr)
        return;
    if (HWND h = m_pFsName->GetOwnWindow(); h != nullptr && ::IsWindow(h))
        ::SendMessageW(h, BM_SETSTATE, bPressed ? TRUE : FALSE, 0);
}

// A popup that has been used stays in m_pPopup while hidden, so the pointer alone does not tell
// whether it is open.
bool CConnPanev9::IsFsPopupOpen() const {
    return m_pPopup != nullptr && ::IsWindow(m_pPopup->m_hWnd) && ::IsWindowVisible(m_pPopup->m_hWnd);
}

// Dismissal is a choice of row -1, so hiding the popup and releasing the button are done in one
// place.
bool CConnPanev9::OnFsPopupDismissed() {
    if (m_pPopup == nullptr)
        return false;
    return OnFsListRowChosen(-1);
}

bool CConnPanev9::OnSelectorBlur() {
    if (!IsFsPopupOpen())
        return false;
    // The focus going into the popup itself (a click on a row) is no dismissal.
    const HWND popup = m_pPopup->m_hWnd;
    const HWND active = ::GetActiveWindow();
    if (active == popup || ::IsChild(popup, active))
        return false;
    return OnFsPopupDismissed();
}

bool CConnPanev9::OnFsPopupWindowEvent(int nCode) {
    if (nCode == NerUIEvent::Closing)
        OnFsPopupDismissed();
    return false;
}

void CConnPanev9::ClosePopup() {
    if (m_pPopup == nullptr)
        return;
    // The members are cleared before the window is destroyed, because its closing events can call
    // OnFsPopupDismissed, which then finds no popup and returns.
    CConnFsPopup* popup = m_pPopup;
    m_pPopup = nullptr;
    m_pFsList = nullptr;
    MarkSelectorPressed(false);
    if (::IsWindow(popup->m_hWnd))
        popup->DestroyWindow();
    popup->Release();
}

bool CConnPanev9::OnSelectFileSystem() {
    ClosePopup();
    const int nSelected = m_pConnInfo != nullptr ? KrFindFileSysIndexByUrl(m_pConnInfo->m_sUrl) : -1;
    auto* popup = new CConnFsPopup;
    // This reference belongs to the pane and is given back by Release in ClosePopup.
    popup->AddRef();
    m_pPopup = popup;
    m_pFsList = new CConnFsList(nSelected, true);
    m_pFsList->ChosenRowEvents().Add(
        new CNer1ArgEventHandlerT<CConnPanev9, int>(this, &CConnPanev9::OnFsListRowChosen));
    popup->GetRootPane()->AddPage(m_pFsList);
    RECT anchor{};
    if (m_pFsName != nullptr && m_pFsName->GetHostWindow() != nullptr) {
        anchor = NerUIElementScreenRect(m_pFsName);
    }
    popup->Events(NerUIHostEvent::Deactivated)
        .Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(
            new CNerSimpleEventHandlerT<CConnPanev9>(this, &CConnPanev9::OnFsPopupDismissed)));
    popup->WindowEvents().Add(CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>>(
        new CNer1ArgEventHandlerT<CConnPanev9, int>(this, &CConnPanev9::OnFsPopupWindowEvent)));
    popup->SetAnchor(anchor, 0x95);
    // An empty rectangle at the lower left corner of the button: a button from (100, 200) to (180,
    // 224) gives (100, 224) for both corners.
    RECT start{anchor.left, anchor.bottom, anchor.left, anchor.bottom};
    if (popup->Create(m_hOwnerWnd, &start, u"", WS_POPUP | WS_VISIBLE | WS_BORDER | WS_SYSMENU, 0) ==
        nullptr) {
        ClosePopup();
        return true;
    }
    popup->UpdateLayoutDefault();
    ::ShowWindow(popup->m_hWnd, SW_SHOWNA);
    MarkSelectorPressed(true);
    return true;
}

bool CConnPanev9::OnFsListRowChosen(int nRow) {
    // The row is turned into an index before the popup is hidden. Hiding may deactivate the popup
    // and lead back here with -1; that inner call chooses nothing and leaves this local value
    // alone.
    int nIndex = -1;
    if (m_pFsList != nullptr && nRow >= 0 && nRow < static_cast<int>(m_pFsList->RowIndexes().size()))
        nIndex = m_pFsList->RowIndexes()[static_cast<size_t>(nRow)];
    // Hidden and not destroyed, as this can run inside an event of the popup or its list.
    if (m_pPopup != nullptr && ::IsWindow(m_pPopup->m_hWnd))
        ::ShowWindow(m_pPopup->m_hWnd, SW_HIDE);
    // Comes before OnFileSystemChosen, because the rebuild replaces the button that has to be
    // released.
    MarkSelectorPressed(false);
    if (nIndex >= 0)
        OnFileSystemChosen(nIndex);
    return true;
}

// ---- the popup list of file systems ----

CConnFsList::CConnFsList(int nSelected, bool bCompact)
    : m_nSelected(nSelected), m_bCompact(bCompact),
      m_Normal(::GetSysColor(COLOR_WINDOWTEXT), ::GetSysColor(COLOR_WINDOW)),
      m_Highlight(::GetSysColor(COLOR_CAPTIONTEXT), ::GetSysColor(COLOR_ACTIVECAPTION)) {
    // The list handles the arrow keys itself, so it asks for the focus and for those keys.
    SetProperty(NerUIProp::Focusable, true);
    SetProperty(NerUIProp::WantArrows, true);
    AddEventHandler(NerUIEvent::Key,
                    new CNer1ArgEventHandlerT<CConnFsList, CNerUIEvent&>(this, &CConnFsList::OnKeyDown));
    AddRows();
}

CConnFsList::~CConnFsList() = default;

// A row is made for each registered file system that is not marked hidden; an index without a
// prototype is reported and passed over. The compact form moves the description from a second line
// into the tooltip.
void CConnFsList::AddRows() {
    const int nCount = KrGetFileSysCount();
    for (int i = 0; i < nCount; ++i) {
        KrFileSys* pFs = KrGetFileSysPrototype(static_cast<unsigned>(i));
        if (pFs == nullptr) {
            NerAssertReport(kSource, 0, 0, u"pFSinfo", 0);
            continue;
        }
        if (pFs->GetFSpropBool(kKrPropHidden))
            continue;
        // One cell per row: the row's own table, so that each row takes its colours.
        auto* rowPane = new CNerUITablePane();
        rowPane->SetProperty(NerUIProp::PaddingLeft, 3);
        rowPane->SetProperty(NerUIProp::PaddingTop, 7);
        rowPane->SetProperty(NerUIProp::PaddingRight, 3);
        rowPane->SetProperty(NerUIProp::PaddingBottom, 7);
        auto* name = new CNerUIText(pFs->GetFsString(0));
        CStringW sDescription, sShort;
        KrGetFsKindTips(i, sDescription, sShort);
        CNerUITableBuilder& cells = rowPane->GetTableBuilder();
        if (m_bCompact) {
            rowPane->SetTooltip(sDescription);
            cells.Add(name).FillWidth();
        } else {
            cells.Add(name).FillWidth().AddRow(new CNerUIText(sDescription)).FillWidth();
        }
        cells.Done();
        AppendRow().Add(rowPane).FillWidth().EndRow();
        CloseLastRow();
        // Skipped entries make row numbers and file system indexes differ. If index 1 of 0, 1, 2
        // is hidden, this holds 0 and 2, and a click on row 1 leads to file system 2.
        m_rowIndexes.push_back(i);
        ColourRow(GetCount() - 1, i == m_nSelected ? m_Highlight : m_Normal);
    }
    GetTableBuilder().Done();
}

void CConnFsList::ColourRow(int nRow, const CNerUIColors& colours) {
    CNerUIElementBase* row = NerUIElementBaseOf(GetRowElement(nRow, 0));
    if (row == nullptr)
        return;
    row->SetProperty(NerUIProp::ForegroundColor, static_cast<int32_t>(colours.m_textColor));
    row->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(colours.m_backColor));
}

// Returns the previous selection. Two rows at most are coloured anew, the one gained and the one
// lost; a number outside the list is kept but colours no row.
int CConnFsList::SetSelectedIndex(int n) {
    const int nPrevious = m_nSelected;
    if (n == nPrevious)
        return nPrevious;
    m_nSelected = n;
    if (n >= 0 && n < GetCount())
        ColourRow(n, m_Highlight);
    if (nPrevious >= 0 && nPrevious < GetCount())
        ColourRow(nPrevious, m_Normal);
    return nPrevious;
}

bool CConnFsList::OnKeyDown(CNerUIEvent& ev) {
    if (ev.m_nType != NerUIEvent::Key || !ev.m_bDown)
        return false;
    // The arrow keys count as handled even at the first and last row, where the selection stays.
    if (ev.m_nVirtualKey == VK_UP) {
        if (m_nSelected > 0)
            SetSelectedIndex(m_nSelected - 1);
        return true;
    }
    if (ev.m_nVirtualKey == VK_DOWN) {
        if (m_nSelected >= 0 && m_nSelected < GetCount() - 1)
            SetSelectedIndex(m_nSelected + 1);
        return true;
    }
    if (ev.m_nVirtualKey == VK_ESCAPE) {
        // Passes -1 on to the pane, which hides the popup and keeps the current file system.
        NerInvokeDelegates<int>(ChosenRowEvents(), -1);
        return true;
    }
    return false;
}

} // namespace NER
