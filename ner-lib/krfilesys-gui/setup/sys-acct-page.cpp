#include "krfilesys-gui/setup/sys-acct-page.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "portable/base/ner-localize.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "platform/errors.h"
#include "platform/users.h"
#include "synclib/setup/runner-services.h"

namespace NER {

namespace {

constexpr int kTextRunnerTitle = 8453;
constexpr int kTextRunnerNote = 8454;
constexpr int kTextServerTitle = 8479;
constexpr int kTextUserLabel = 8481;
constexpr int kTextPasswordLabel = 8482;
constexpr int kTextServerNote = 8483;
constexpr int kTextNoAccount = 8498;

CStringW Wide(const std::string& text) {
    return NerUtf8ToWide(text.c_str());
}

// The part after the last "\" (all of it without one).
CStringW ShortName(const CStringW& sName) {
    const int slash = sName.ReverseFind(u'\\');
    return slash < 0 ? sName : sName.Mid(slash + 1);
}

// The part up to and with the last "\" (empty without one).
CStringW DomainPrefix(const CStringW& sName) {
    const int slash = sName.ReverseFind(u'\\');
    return slash < 0 ? CStringW() : sName.Left(slash + 1);
}

// The local accounts, or false with the listing's failure appended to sErr.
bool ListAccounts(std::vector<NerAccount>& accounts, CStringW& sErr) {
    if (KrListLocalAccounts(accounts))
        return true;
    sErr += u"; Cannot get Windows User list: ";
    sErr += NerGetWin32ErrorText(NerGetLastError());
    return false;
}

// The local account a name (bare, ".\name" or this computer's name and "\name") names. False
// with the reason: the listing's failure, or none of that name.
bool FindLocalAccount(const CStringW& sName, const CStringW& sMissing, NerAccount& found, CStringW& sErr) {
    CStringW domain, account;
    NerSplitLogonName(sName, domain, account);
    std::string computer;
    ::NerGetComputerName(computer);
    const bool local =
        domain.IsEmpty() || domain == u"." || domain.CompareNoCase(Wide(computer).GetString()) == 0;
    std::vector<NerAccount> accounts;
    CStringW why;
    if (!ListAccounts(accounts, why)) {
        sErr = sMissing + sName + why;
        return false;
    }
    if (local)
        for (const NerAccount& a : accounts)
            if (Wide(a.name) == account) {
                found = a;
                return true;
            }
    // Root is no person's account, yet it is the administrator's own with a home of its own: a
    // set-up run by root offers it, and its service runs as root without any logon.
    NerAccount root;
    struct stat st {};
    if (local && NerLookupUserByUid(0, root) && Wide(root.name) == account && !root.home.empty() &&
        ::stat(root.home.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        found = root;
        return true;
    }
    sErr = sMissing + sName;
    return false;
}

} // namespace

CSysAcctSetupPage::CSysAcctSetupPage(CNerWizard* pWiz) : CNerWizPage(pWiz) {}

bool CSysAcctSetupPage::BuildContent() {
    CNerUITableBuilder& b = GetTableBuilder();
    SetProperty(NerUIProp::RowGap, 6);

    auto* title =
        new CNerUIStatic(CLocalizedString::LookupPlain(m_bRunnerMode ? kTextRunnerTitle : kTextServerTitle));
    title->SetMultiline();
    title->SetWrapWords();
    if (m_pWiz != nullptr)
        m_pWiz->m_fontLarge.ApplyTo(title);
    b.AddRow(title).FillWidth();

    auto* inner = new CNerUITablePane;
    inner->SetPadding(4, 4, 4, 4);
    inner->SetProperty(NerUIProp::RowGap, 4);
    CNerUITableBuilder& ib = inner->GetTableBuilder();
    m_pUserEdit = new CNerUIEdit;
    m_pUserEdit->SetBorder();
    m_pUserEdit->SetDefaultColours();
    ib.Add(new CNerUIStatic(CLocalizedString::LookupPlain(kTextUserLabel)))
        .NoVerticalFill()
        .SetCellPaddingAll(4);
    ib.Add(m_pUserEdit).FillWidth().EndRow();

    auto* note =
        new CNerUIStatic(CLocalizedString::LookupPlain(m_bRunnerMode ? kTextRunnerNote : kTextServerNote));
    note->SetMultiline();
    note->SetWrapWords();
    ib.AddRow(note).FillWidth().SetCellPaddingAll(8);

    m_pPasswordEdit = new CNerUIEdit;
    m_pPasswordEdit->SetBorder();
    m_pPasswordEdit->SetDefaultColours();
    m_pPasswordEdit->SetProtected();
    ib.Add(new CNerUIStatic(CLocalizedString::LookupPlain(kTextPasswordLabel))).NoFill().SetCellPaddingAll(4);
    ib.Add(m_pPasswordEdit).FillWidth().EndRow();
    ib.Done();
    b.AddRow(inner).FillWidth();

    b.AddFiller().EndRow();
    return true;
}

void CSysAcctSetupPage::OnActivate(bool) {}

bool CSysAcctSetupPage::Exchange(bool bToWizard) {
    if (m_pWiz == nullptr) {
        NerAssertReport("sys-acct-page", 0, 0, u"m_pWiz", 1);
        return false;
    }
    if (m_pUserEdit == nullptr || m_pPasswordEdit == nullptr)
        return true;
    if (bToWizard) {
        m_pWiz->m_sSysUserPwd = m_pPasswordEdit->GetEditText();
    } else {
        m_pUserEdit->SetEditText(m_pWiz->m_sSysUserAuthID);
        m_pPasswordEdit->SetEditText(m_pWiz->m_sSysUserPwd);
    }
    return true;
}

bool CSysAcctSetupPage::Validate(CStringW& sErr) {
    if (m_pWiz == nullptr) {
        NerAssertReport("sys-acct-page", 0, 0, u"m_pWiz", 1);
        return false;
    }
    if (m_pUserEdit == nullptr || m_pPasswordEdit == nullptr)
        return false;
    CStringW typed = m_pUserEdit->GetEditText();
    if (typed.IsEmpty()) {
        sErr = CLocalizedString::LookupPlain(kTextNoAccount);
        return false;
    }
    const CStringW password = m_pPasswordEdit->GetEditText();
    bool fullNameReplaced = false;
    for (;;) {
        if (password.IsEmpty()) {
            // Without a password nothing is logged on, but the service still runs as the
            // account typed, so it must be one of this computer's.
            NerAccount account;
            if (!FindLocalAccount(typed, u"Cannot find Local account ", account, sErr))
                return false;
            m_pWiz->m_sSysUserID = typed;
            m_pWiz->m_sSysUserAuthID = typed;
            NerTrace(u"Windows Acct: No Impersonation, Windows User: %s\n", m_pWiz->m_sSysUserID);
            return true;
        }
        HANDLE token = nullptr;
        DWORD eErr = 0;
        CStringW logonErr;
        if (Impersonate(typed, password, true, token, eErr, logonErr)) {
            NerCloseToken(token);
            if (typed.Find(u"@") < 0) {
                m_pWiz->m_sSysUserID = typed;
                m_pWiz->m_sSysUserAuthID = typed;
                return true;
            }
            // No online identity stands behind an e-mail-like name on this system: it is only
            // good when it is a local account's own name.
            const CStringW email = ShortName(typed);
            NerAccount account;
            if (!FindLocalAccount(email, u"Cannot find Local account for Microsoft account ", account, sErr))
                return false;
            m_pWiz->m_sSysUserID = DomainPrefix(typed) + Wide(account.name);
            m_pWiz->m_sSysUserAuthID = typed;
            m_pWiz->m_sSysUserFullName = Wide(account.fullName);
            NerTrace(u"Replaced Microsoft EMail '%s' with '%s'\n", email, Wide(account.name));
            return true;
        }
        NerTrace(u"Windows Acct Error for user %s: %s\n", typed, logonErr);
        if (fullNameReplaced) {
            sErr = logonErr;
            return false;
        }
        std::vector<NerAccount> accounts;
        CStringW listErr = logonErr;
        if (!ListAccounts(accounts, listErr)) {
            sErr = listErr;
            return false;
        }
        const CStringW shortName = ShortName(typed);
        const NerAccount* match = nullptr;
        for (const NerAccount& a : accounts)
            if (!a.fullName.empty() && Wide(a.fullName).CompareNoCase(shortName.GetString()) == 0) {
                match = &a;
                break;
            }
        if (match == nullptr) {
            sErr = logonErr;
            return false;
        }
        NerTrace(u"Replaced User Full Name '%s' with User ID '%s'\n", Wide(match->fullName),
                 Wide(match->name));
        typed = DomainPrefix(typed) + Wide(match->name);
        m_pUserEdit->SetEditText(typed);
        m_pWiz->m_sSysUserFullName = Wide(match->fullName);
        fullNameReplaced = true;
    }
}

} // namespace NER
