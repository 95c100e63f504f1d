/*
 * Builds the three pages of the connect setup and carries their values into KrConnectSetup. The
 * welcome page's Exchange sets m_bUseConnect and m_bNoDiscoMode, which the later pages read. The
 * account page fills its boxes in Exchange, but its Validate does the storing: it checks the
 * input, asks the online account service unless no-discovery mode is on, and writes m_ConnectAcct
 * and the global g_sComputerIdA. The finish page turns that state into text. BuildContent has to
 * run before a page's other methods, since they use the controls it creates.
 */
#include "krfilesys-gui/setup/connect-pages.h"

#include "krfilesys-gui/setup/connect-setup.h"
#include "krfilesys-gui/setup/otp-dialog.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "portable/base/ner-localize.h"
#include "portable/net/ner-email.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace NER {

namespace {

enum : int {
    kWantConnectQuestion = 8459,
    kConnectNo = 8460,
    kConnectNoNotes = 8461,
    kConnectYes = 8462,
    kConnectYesNotes = 8463,
    kStNoDiscoveryMode = 8465,
    kStNoDiscoveryHelp = 8466,
    kUseExistingAccount = 8468,
    kCreateNewAccount = 8469,
    kRegisterThis = 8471,
    kSameAccountNote = 8472,
    kComputerID = 8473,
    kUserID = 8474,
    kEmail = 8475,
    kPassword = 8476,
    kRetype = 8477,
    kYourName = 8478,
    kWinUser = 8481,
    kFinWillBeSetTo = 8484,
    kStConnMediator = 8487,
    kStLocalOnlyMode = 8488,
    kStServerMode = 8489,
    kThisComputerAddr = 8490,
    kErrSelectSomething = 8491,
    kErrNoUserID = 8492,
    kErrNoUserName = 8493,
    kErrNoPassword = 8494,
    kErrPasswordShort = 8495,
    kErrPasswordMatch = 8496,
    kErrBadEmail = 8497,
};

// Both limits are compared with GetLength in Validate, for a new account only: a password of 5
// characters is refused and one of 6 passes, while the name "Anna" with 4 is refused.
constexpr int kMinPassword = 6;
constexpr int kMinName = 5;
// Used by AddLabelAndEdit and also by the nested retype row, which sets its cell's width itself.
constexpr int kEditWidth = 150;

CStringW T(int id) {
    return CLocalizedString::LookupPlain(id);
}

CNerUIText* Wrapped(const CStringW& text) {
    auto* e = new CNerUIText(text);
    e->SetMultiline();
    e->SetWrapWords();
    return e;
}

// Returns the argument with its concrete type, so a control can be created, set up and assigned to
// a typed member in one expression.
template <class E>
E* SingleLine(E* e) {
    e->SetProperty(NerUIProp::Multiline, false);
    e->SetProperty(NerUIProp::WordWrap, false);
    return e;
}

// A group of a wrapped note and an empty line.
CNerUITablePane* NoteGroup(const CStringW& text, CNerUIFontDesc& font) {
    auto* group = new CNerUITablePane();
    group->SetProperty(NerUIProp::RowGap, 2);
    auto* note = Wrapped(text);
    font.ApplyTo(note);
    auto* blank = Wrapped(u"  ");
    font.ApplyTo(blank);
    group->GetTableBuilder().AddRow(note).FillWidth().AddRow(blank).FillWidth().Done();
    return group;
}

CNerUIEdit* NewEdit(const CStringW& text, bool bProtected) {
    auto* e = new CNerUIEdit(text);
    e->SetBorder();
    e->SetDefaultColours();
    if (bProtected)
        e->SetProtected();
    return e;
}

// The group starts hidden. Its radio button's click handler brings it up through m_groups, and
// Exchange calls the same handler for the initial choice.
CNerUITablePane* NewAccountGroup() {
    auto* group = new CNerUITablePane();
    group->SetPadding(16, 4, 16, 4);
    group->SetProperty(NerUIProp::RowGap, 4);
    group->SetVisible(false);
    return group;
}

// The label cell, then the edit cell of a row.
void AddLabelAndEdit(CNerUITableBuilder& b, int label, CNerUIEdit* edit) {
    // Leaves the row open after two cells. The third cell comes from AddExample or, beside the new
    // password, from the retype row, and the row is ended there. The settings after each Add
    // belong to the cell just added, so their order matters.
    b.Add(SingleLine(new CNerUIText(T(label))))
        .NoFill()
        .SetProperty(NerUIProp::CellHorizontalAlign, 2)
        .SetCellPaddingAll(4)
        .Add(edit)
        .NoVerticalFill()
        .SetCellWidth(kEditWidth);
}

// Also ends the row that AddLabelAndEdit began, which is why rows without an example still call it
// with a single space.
void AddExample(CNerUITableBuilder& b, const CStringW& text, int span) {
    b.Add(SingleLine(new CNerUIText(text))).FillWidth().SetCellPaddingAll(4);
    if (span > 1)
        b.SetColSpan(span);
    b.EndRow();
}

} // namespace

// ---- welcome page ----

CAcctWelcomePage::CAcctWelcomePage(KrConnectSetup* pWiz) : CNerWizPage(pWiz) {}

// The cast is unchecked; it holds because the constructor accepts nothing but a KrConnectSetup.
KrConnectSetup* CAcctWelcomePage::Wiz() const {
    return static_cast<KrConnectSetup*>(m_pWiz);
}

// Takes its fonts from the wizard, so those must exist before the page is built. The selection and
// the visibility of the no-discovery option are set later, by Exchange.
bool CAcctWelcomePage::BuildContent() {
    KrConnectSetup* w = Wiz();
    SetProperty(NerUIProp::RowGap, 4);
    CNerUITableBuilder& b = GetTableBuilder();

    auto* question = Wrapped(T(kWantConnectQuestion));
    w->m_fontLarge.ApplyTo(question);
    b.AddRow(question).FillWidth();
    auto* blank = Wrapped(u"  ");
    w->m_fontMedium.ApplyTo(blank);
    b.AddRow(blank).FillWidth();

    m_pNo = SingleLine(new CNerUIRadioButton(T(kConnectNo)));
    w->m_fontLarge.ApplyTo(m_pNo);
    b.AddRow(m_pNo).SetCellPadding(6, 0, 6, 0).FillWidth();
    b.AddRow(NoteGroup(T(kConnectNoNotes), w->m_fontMedium)).FillWidth();

    m_pYes = SingleLine(new CNerUIRadioButton(T(kConnectYes)));
    w->m_fontLarge.ApplyTo(m_pYes);
    b.AddRow(m_pYes).SetCellPadding(6, 0, 6, 0).FillWidth();
    b.AddRow(NoteGroup(T(kConnectYesNotes), w->m_fontMedium)).FillWidth();

    m_pNoDisco = new CNerUICheckBox(T(kStNoDiscoveryMode));
    w->m_fontSmall.ApplyTo(m_pNoDisco);
    b.AddRow(m_pNoDisco).SetCellPadding(6, 0, 6, 0).FillWidth();

    auto* helpGroup = new CNerUITablePane();
    helpGroup->SetProperty(NerUIProp::RowGap, 2);
    m_pNoDiscoHelp = Wrapped(T(kStNoDiscoveryHelp));
    w->m_fontSmall.ApplyTo(m_pNoDiscoHelp);
    helpGroup->GetTableBuilder().AddRow(m_pNoDiscoHelp).FillWidth().Done();
    b.AddRow(helpGroup).FillBoth();

    // The group holds the selection: the click handlers and Exchange set it through SetCurrent,
    // and Exchange reads it back with GetCurrent.
    m_radio.Add(m_pYes);
    m_radio.Add(m_pNo);
    m_pYes->OnClick(this, &CAcctWelcomePage::OnYesClicked);
    m_pNo->OnClick(this, &CAcctWelcomePage::OnNoClicked);
    return true;
}

// Sets the tick even while hiding the box, because Exchange reads the box without looking at its
// visibility. Choosing Yes, ticking the option and then choosing No therefore stores
// m_bNoDiscoMode as false.
void CAcctWelcomePage::ShowNoDiscoOption(bool bShow, bool bCheck) {
    m_pNoDisco->SetVisible(bShow);
    m_pNoDisco->SetEnabled(bShow);
    m_pNoDiscoHelp->SetVisible(bShow);
    m_pNoDisco->SetCheck(bCheck);
}

bool CAcctWelcomePage::OnYesClicked() {
    m_radio.SetCurrent(m_pYes);
    ShowNoDiscoOption(true, false);
    return true;
}

bool CAcctWelcomePage::OnNoClicked() {
    m_radio.SetCurrent(m_pNo);
    ShowNoDiscoOption(false, false);
    return true;
}

void CAcctWelcomePage::OnActivate(bool) {}

bool CAcctWelcomePage::Validate(CStringW&) {
    return true;
}

// With bToWizard the controls are written to the wizard, otherwise the wizard's values to the
// controls. When no button is selected, m_bUseConnect keeps its old value and the mismatch is only
// reported.
bool CAcctWelcomePage::Exchange(bool bToWizard) {
    KrConnectSetup* w = Wiz();
    if (w == nullptr) {
        NerAssertReport("connect-pages", 0, 0, u"m_pWiz", 1);
        return false;
    }
    if (bToWizard) {
        if (CNerUIRadioButtonBase* chosen = m_radio.GetCurrent())
            w->m_bUseConnect = chosen == m_pYes.p;
        else
            NerAssertReport("connect-pages", 0, 0, u"pChk", 1);
        w->m_bNoDiscoMode = m_pNoDisco->IsChecked();
        return true;
    }
    m_radio.SetCurrent(w->m_bUseConnect ? m_pYes.p : m_pNo.p);
    // Exactly one of the two buttons gets the default focus, the one just selected.
    m_pNo->SetProperty(NerUIProp::DefaultFocus, !w->m_bUseConnect);
    m_pYes->SetProperty(NerUIProp::DefaultFocus, w->m_bUseConnect);
    // The stored no-discovery flag is shown only together with Yes; with No the option is hidden
    // and unticked whatever the flag says.
    if (w->m_bUseConnect)
        ShowNoDiscoOption(true, w->m_bNoDiscoMode);
    else
        ShowNoDiscoOption(false, false);
    return true;
}

// ---- account page ----

CAcctSetupPage::CAcctSetupPage(KrConnectSetup* pWiz) : CNerWizPage(pWiz) {}

KrConnectSetup* CAcctSetupPage::Wiz() const {
    return static_cast<KrConnectSetup*>(m_pWiz);
}

// Both groups are built at once and stay in the page, so switching between them only changes what
// is visible and keeps what was typed in the other.
bool CAcctSetupPage::BuildContent() {
    KrConnectSetup* w = Wiz();
    SetProperty(NerUIProp::RowGap, 4);
    CNerUITableBuilder& b = GetTableBuilder();

    m_pHeader = Wrapped(T(kRegisterThis));
    w->m_fontLarge.ApplyTo(m_pHeader);
    b.AddRow(m_pHeader).FillWidth();

    m_pUseExisting = new CNerUIRadioButton(T(kUseExistingAccount));
    w->m_fontMedium.ApplyTo(m_pUseExisting);
    m_pUseExisting->OnClick(this, &CAcctSetupPage::OnExistingClicked);
    b.AddRow(m_pUseExisting).SetCellPadding(6, 6, 6, 0).FillWidth();

    const CStringW sUser = w->m_ConnectAcct.m_sUserID;
    const CStringW sPassword = w->m_ConnectAcct.GetPasswordPlain();

    m_pExistingGroup = NewAccountGroup();
    {
        CNerUITableBuilder& g = m_pExistingGroup->GetTableBuilder();
        // Created empty; Exchange fills in the computer id when it loads the page.
        m_pExComputerId = NewEdit(CStringW(), false);
        AddLabelAndEdit(g, kComputerID, m_pExComputerId);
        AddExample(g, u"ex: pc-work, mac-pro-home, dell-kitchen", 2);
        m_pExUser = NewEdit(sUser, false);
        AddLabelAndEdit(g, kUserID, m_pExUser);
        AddExample(g, u" ", 2);
        m_pExPassword = NewEdit(sPassword, true);
        AddLabelAndEdit(g, kPassword, m_pExPassword);
        AddExample(g, u" ", 2);
        g.Done();
    }
    b.AddRow(m_pExistingGroup).FillWidth();

    b.AddRow(Wrapped(T(kSameAccountNote))).SetCellPadding(32, 0, 6, 2).FillWidth();

    m_pCreateNew = new CNerUIRadioButton(T(kCreateNewAccount));
    w->m_fontMedium.ApplyTo(m_pCreateNew);
    m_pCreateNew->OnClick(this, &CAcctSetupPage::OnNewClicked);
    b.AddRow(m_pCreateNew).SetCellPaddingAll(6).FillWidth();

    m_pNewGroup = NewAccountGroup();
    {
        CNerUITableBuilder& g = m_pNewGroup->GetTableBuilder();
        m_pNewComputerId = NewEdit(CStringW(), false);
        AddLabelAndEdit(g, kComputerID, m_pNewComputerId);
        AddExample(g, u"ex: pc-at-work, mac-pro-home, dell-kitchen", 1);
        m_pNewEmail = NewEdit(CStringW(), false);
        AddLabelAndEdit(g, kEmail, m_pNewEmail);
        AddExample(g, u"ex: john.smith@example.com, maria@example.org", 1);
        m_pNewPassword = NewEdit(sPassword, true);
        AddLabelAndEdit(g, kPassword, m_pNewPassword);
        // The retype label and box sit in a table of their own, which takes the third cell of the
        // password row, where other rows have their example.
        auto* retypeRow = new CNerUITablePane();
        m_pNewRetype = NewEdit(CStringW(), true);
        retypeRow->GetTableBuilder()
            .Add(SingleLine(new CNerUIText(T(kRetype))))
            .SetCellPaddingAll(4)
            .NoVerticalFill()
            .Add(m_pNewRetype)
            .SetCellWidth(kEditWidth)
            .AddFiller()
            .EndRow()
            .Done();
        g.Add(retypeRow).FillWidth().EndRow();
        m_pNewName = NewEdit(CStringW(), false);
        AddLabelAndEdit(g, kYourName, m_pNewName);
        AddExample(g, u"ex: John Smith, Maria Garcia", 1);
        g.Done();
    }
    b.AddRow(m_pNewGroup).FillWidth();

    // A hidden element that carries the marker text under a fixed id. Its minimum and preferred
    // sizes are set to 0 so that it asks for no room in the layout.
    auto* marker = new CNerUIStatic(CStringW(kKrAccountPageMarker));
    marker->SetID(kKrAccountPageMarkerId);
    marker->SetVisible(false);
    for (int id :
         {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        marker->SetProperty(id, 0);
    b.AddRow(marker).FillWidth();

    m_radio.Add(m_pCreateNew);
    m_radio.Add(m_pUseExisting);
    // The keys 2 and 3 are the same numbers GetChoice returns and m_nInitialChoice uses; a change
    // to one has to be made in all of them, including the click handlers.
    m_groups.Map(2, m_pNewGroup);
    m_groups.Map(3, m_pExistingGroup);
    m_nInitialChoice = 3;
    return true;
}

// Selects the button and shows its group together. Exchange calls it directly for choice 2, so it
// must not depend on a real click.
bool CAcctSetupPage::OnNewClicked() {
    m_radio.SetCurrent(m_pCreateNew);
    m_groups.Show(2);
    return true;
}

bool CAcctSetupPage::OnExistingClicked() {
    m_radio.SetCurrent(m_pUseExisting);
    m_groups.Show(3);
    return true;
}

// 0 means the choice is locked, 1 nothing selected, 2 a new account and 3 an existing one. The 0
// comes from m_nInitialChoice alone, before the radio group is looked at.
int CAcctSetupPage::GetChoice() {
    if (m_nInitialChoice == 0)
        return 0;
    CNerUIRadioButtonBase* chosen = m_radio.GetCurrent();
    if (chosen == nullptr)
        return 1;
    if (chosen == m_pCreateNew.p)
        return 2;
    if (chosen == m_pUseExisting.p)
        return 3;
    NerAssertReport("connect-pages", 0, 0, u"false", 1);
    return 1;
}

void CAcctSetupPage::OnActivate(bool bShown) {
    if (!bShown)
        return;
    // Both branches set the header, the button text and the visibility, because the user can go
    // back, change the mode on the welcome page and return to this page.
    if (Wiz()->m_bNoDiscoMode) {
        m_pHeader->SetText(kKrNoDiscoHeader);
        m_pUseExisting->SetText(kKrNoDiscoUseExisting);
        m_pCreateNew->SetVisible(false);
    } else {
        m_pHeader->SetText(T(kRegisterThis));
        m_pUseExisting->SetText(T(kUseExistingAccount));
        m_pCreateNew->SetVisible(true);
    }
}

bool CAcctSetupPage::Exchange(bool bToWizard) {
    // Nothing to copy in this direction: Validate has already stored the computer id and the
    // account.
    if (bToWizard)
        return true;
    CNerUIEdit* boxes[] = {m_pExComputerId, m_pExUser,      m_pExPassword, m_pNewComputerId,
                           m_pNewEmail,     m_pNewPassword, m_pNewRetype,  m_pNewName};
    // Checks every box before the first one is used, so a page that was not fully built fails here
    // without being partly filled.
    for (CNerUIEdit* box : boxes) {
        if (box == nullptr) {
            NerAssertReport("connect-pages", 0, 1, u"false", 1);
            return false;
        }
    }
    KrConnectSetup* w = Wiz();
    const CStringW sComputer = NerUtf8ToWide(g_sComputerIdA);
    m_pExComputerId->SetEditText(sComputer);
    m_pNewComputerId->SetEditText(sComputer);
    m_pCreateNew->SetEnabled(true);
    m_pUseExisting->SetEnabled(true);
    const KrConnectInfo& acct = w->m_ConnectAcct;
    const bool bEmailForId = !KrIsEmailAddress(NerWideToUtf8(acct.m_sUserID)) &&
                             KrIsEmailAddress(NerWideToUtf8(acct.m_sUserEmail));
    const CStringW& sUser = bEmailForId ? acct.m_sUserEmail : acct.m_sUserID;
    m_pNewEmail->SetEditText(sUser);
    m_pExUser->SetEditText(sUser);
    m_pExPassword->SetEditText(acct.GetPasswordPlain());
    // No-discovery mode hides the button for a new account, so the existing account has to be the
    // one selected.
    if (w->m_bNoDiscoMode)
        m_nInitialChoice = 3;
    // Choice 0 disables both buttons, and choice 1 leaves them enabled without a selection, which
    // Validate then refuses with a request to select something.
    switch (m_nInitialChoice) {
    case 0:
        m_pCreateNew->SetEnabled(false);
        m_pUseExisting->SetEnabled(false);
        m_radio.SetCurrent(nullptr);
        break;
    case 1:
        m_radio.SetCurrent(nullptr);
        break;
    case 2:
        OnNewClicked();
        break;
    case 3:
        OnExistingClicked();
        break;
    default:
        NerAssertReport("connect-pages", 0, m_nInitialChoice, u"false", 1);
        break;
    }
    return true;
}

// The result is false in every case, so a check can set the message, move the focus and leave
// Validate in one return statement. A null pFocus leaves the focus where it is.
bool CAcctSetupPage::Refuse(CStringW& sErr, const CStringW& sText, CNerUIEdit* pFocus) {
    sErr = sText;
    if (pFocus != nullptr)
        pFocus->SetFocus();
    return false;
}

// The checks run from the choice over the computer id to the user and password, and the first
// failure ends them. The account service is asked only after the local checks have passed.
bool CAcctSetupPage::Validate(CStringW& sErr) {
    KrConnectSetup* w = Wiz();
    // Without connect the page's boxes do not matter, and the stored account is left untouched.
    if (!w->m_bUseConnect)
        return true;
    const int choice = GetChoice();
    CNerUIEdit* pComputer = nullptr;
    CNerUIEdit* pUser = nullptr;
    CNerUIEdit* pPassword = nullptr;
    if (choice == 1)
        return Refuse(sErr, T(kErrSelectSomething), nullptr);
    if (choice == 2) {
        pComputer = m_pNewComputerId;
        pUser = m_pNewEmail;
        pPassword = m_pNewPassword;
    } else if (choice == 3) {
        pComputer = m_pExComputerId;
        pUser = m_pExUser;
        // Choice 0 ends up in the last branch too: it is reported and refused, so the three
        // pointers are set whenever the code below runs.
        pPassword = m_pExPassword;
    } else {
        NerAssertReport("connect-pages", 0, choice, u"false", 1);
        return Refuse(sErr, u"Are you kidding?", nullptr);
    }

    const CStringW sComputer = pComputer->GetEditText();
    CStringW why;
    if (!KrCheckConnectComputerId(sComputer, why))
        return Refuse(sErr, why, nullptr);
    // Stored as soon as the id itself is accepted, before the user and password are looked at.
    g_sComputerIdA = NerWideToUtf8(sComputer);

    CStringW sUser = pUser->GetEditText();
    const CStringW sPassword = pPassword->GetEditText();
    if (sUser.IsEmpty())
        return Refuse(sErr, T(kErrNoUserID), pUser);
    if (sPassword.IsEmpty())
        return Refuse(sErr, T(kErrNoPassword), pPassword);

    bool bResult = false;
    CStringA sUserIdA;
    CStringW sEmail;
    DWORD eErr = 0;
    if (choice == 2) {
        if (!KrIsEmailAddress(NerWideToUtf8(sUser)))
            return Refuse(sErr, T(kErrBadEmail), pUser);
        sEmail = sUser;
        // Works on the copy, so the edit box keeps the address as the user typed it.
        NerNormalizeEmail(sEmail);
        if (sPassword.GetLength() < kMinPassword)
            return Refuse(sErr, T(kErrPasswordShort), pPassword);
        if (m_pNewRetype->GetEditText() != sPassword)
            return Refuse(sErr, T(kErrPasswordMatch), m_pNewRetype);
        const CStringW sName = m_pNewName->GetEditText();
        if (sName.GetLength() < kMinName)
            return Refuse(sErr, T(kErrNoUserName), m_pNewName);
        // In this mode no service is asked: the normalised email itself becomes the user id.
        if (w->m_bNoDiscoMode) {
            sUserIdA = NerWideToUtf8(sEmail);
            bResult = true;
        } else {
            w->ShowState(T(kStConnMediator), false);
            // The account call returns its result directly, so this thread waits for it; the
            // previous cursor is put back afterwards.
            const HCURSOR hOld = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
            bResult = NerOnlineAccountCreate(sEmail, sPassword, sName, sUserIdA, eErr, sErr);
            ::SetCursor(hOld);
        }
    } else if (w->m_bNoDiscoMode) {
        // The typed name becomes the user id as it stands, without a request to the account
        // service.
        sUserIdA = NerWideToUtf8(sUser);
        bResult = true;
    } else {
        // An email is normalised and also passed on as the email. Anything else has to pass the
        // check for a user id before it is sanitised, and a failure there shows the bad-email
        // message.
        if (KrIsEmailAddress(NerWideToUtf8(sUser))) {
            NerNormalizeEmail(sUser);
            sEmail = sUser;
        } else {
            if (!KrCheckConnectUserId(sUser, true, why))
                return Refuse(sErr, T(kErrBadEmail), pUser);
            KrSanitizeConnectId(sUser);
        }
        w->ShowState(T(kStConnMediator), false);
        const HCURSOR hOld = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        CStringA sOtpA;
        // Asks again for as long as the service answers with a prompt. The first pass sends an
        // empty code; if a prompt comes back, the dialog's answer goes into sOtpA and the second
        // pass sends it. An empty prompt ends the loop, and bResult then holds that last call's
        // outcome.
        for (;;) {
            // Declared inside the loop so that each pass starts with an empty prompt; sOtpA stands
            // outside because it has to reach the next pass.
            CStringA sNameA, sPromptA;
            CStringW sGotEmail = sEmail;
            bResult = NerOnlineAccountGet(sUser, sPassword, sOtpA, true, sUserIdA, sGotEmail, sNameA,
                                          sPromptA, eErr, sErr);
            sEmail = sGotEmail;
            if (sPromptA.IsEmpty())
                break;
            CNerRefPtr<CEnterOTPdlg> dlg(new CEnterOTPdlg());
            dlg->m_sTitle = kKrOtpDialogTitle;
            dlg->m_sPrompt = NerUtf8ToWide(sPromptA);
            dlg->BuildContent();
            // A result other than 1 gives up the sign-in: the cursor is restored and the page
            // refused before m_ConnectAcct is written, so the earlier account stays.
            if (dlg->DoModal(w->GetHostWindowHandle()) != 1) {
                ::SetCursor(hOld);
                return false;
            }
            sOtpA = NerWideToUtf8(dlg->m_sOTP);
        }
        ::SetCursor(hOld);
    }

    w->ShowState(CStringW(), true);
    // Takes the id the service returned or the one formed in no-discovery mode, which may differ
    // from the text in the box. The finish page shows this value.
    w->m_ConnectAcct.m_sUserID = NerUtf8ToWide(sUserIdA);
    w->m_ConnectAcct.m_sUserEmail = sEmail;
    w->m_ConnectAcct.SetPasswordPlain(sPassword);
    return bResult;
}

// ---- finish page ----

CAcctFinishPage::CAcctFinishPage(KrConnectSetup* pWiz) : CNerWizPage(pWiz) {}

KrConnectSetup* CAcctFinishPage::Wiz() const {
    return static_cast<KrConnectSetup*>(m_pWiz);
}

bool CAcctFinishPage::BuildContent() {
    SetProperty(NerUIProp::RowGap, 6);
    CNerUITableBuilder& b = GetTableBuilder();
    m_pTitle = Wrapped(T(kFinWillBeSetTo));
    Wiz()->m_fontMedium.ApplyTo(m_pTitle);
    b.AddRow(m_pTitle).FillWidth();
    // Stands in only until OnActivate puts the real text here.
    m_pStatus = Wrapped(u"Status here");
    b.AddRow(m_pStatus).FillBoth();
    b.AddFiller().EndRow();
    return true;
}

// Only reads the wizard's state and g_sComputerIdA, so it can be called again at any time after
// the account page has stored them.
CStringW CAcctFinishPage::BuildStatusText() {
    KrConnectSetup* w = Wiz();
    CStringW text;
    // Local mode needs no account, so the text is this one line and the account fields are not
    // read.
    if (!w->m_bUseConnect)
        return T(kStLocalOnlyMode) + u"\n";
    CStringW line;
    text += T(kStServerMode) + u"\n";
    line.Format(u"%s: krtp://%S.%s.%S\n", T(kThisComputerAddr), g_sComputerIdA, w->m_ConnectAcct.m_sUserID,
                CStringA("korvelan"));
    text += line;
    text += u"Connect Email: " + w->m_ConnectAcct.m_sUserEmail + u"\n";
    text += u"Connect Account: " + w->m_ConnectAcct.m_sUserID + u"\n";
    text += T(kWinUser) + u": " + w->m_sSysUserID + u"\n";
    text += u"Auth User: " + w->m_sSysUserAuthID + u"\n";
    text += u"Auth Name: " + w->m_sSysUserFullName + u"\n";
    text += u"\n";
    if (w->m_bNoDiscoMode)
        text += T(kStNoDiscoveryMode) + u"\n";
    return text;
}

void CAcctFinishPage::OnActivate(bool bShown) {
    if (!bShown)
        return;
    // Built at each showing, since the user may have gone back and changed the mode or the account
    // in between.
    m_pStatus->SetText(BuildStatusText());
    Wiz()->ShowState(Wiz()->m_sLastError, true);
}

bool CAcctFinishPage::Validate(CStringW&) {
    // Accepting the page turns the Next button off; nothing on this page turns it on again.
    m_pWiz->EnableButton(CNerWizard::_btnWizNext, false);
    return true;
}

// The page has no input of its own, so there is nothing to move in either direction.
bool CAcctFinishPage::Exchange(bool) {
    return true;
}

} // namespace NER
