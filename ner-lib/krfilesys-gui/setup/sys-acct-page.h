// CSysAcctSetupPage: the wizard page that asks for a local account and its password, shared by
// the runner set-up (runner mode: the account the runner service runs as) and the Connect set-up
// (server mode: the account kr-server acts as for the user's online account). It reads and
// writes the wizard base's account members.
//
// The account checks (Validate) work on this computer's accounts: the password goes to PAM
// (Impersonate, interactive logon only), and a name that does not log on may be the full name
// (the GECOS field) of one of the local accounts (KrListLocalAccounts), which then takes its
// place in the field. A name holding "@" has no online identity behind it here: it must be a
// local account's name itself. An empty password asks for no logon: the account named must be
// one of the local accounts or root, and the service runs as it without impersonation.
//
// Threads: the wizard's UI thread.
#pragma once

#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIWizard.h"

namespace NER {

class CSysAcctSetupPage : public CNerWizPage {
public:
    // pWiz must not be null (a null owner is reported; Exchange and Validate then fail).
    explicit CSysAcctSetupPage(CNerWizard* pWiz);

    // The title, the user field, the note and the password field; true.
    bool BuildContent() override;
    // Nothing to do.
    void OnActivate(bool bShown) override;
    // Resolves the typed account as the file comment says; on success the wizard's
    // m_sSysUserID (the account to use), m_sSysUserAuthID (the name as typed) and, when a look-up
    // was needed, m_sSysUserFullName are set. False with the reason in sErr.
    bool Validate(CStringW& sErr) override;
    // false: the wizard's m_sSysUserAuthID and m_sSysUserPwd into the fields; true: the password
    // field into m_sSysUserPwd (the user field is taken by Validate only). False for a null owner.
    bool Exchange(bool bToWizard) override;

    // Set by the wizard before the content is built: the runner's texts, else the server's.
    bool m_bRunnerMode = false;
    // Owned by the page's table once built; null before.
    CNerUIEdit* m_pUserEdit = nullptr;
    CNerUIEdit* m_pPasswordEdit = nullptr;
};

} // namespace NER

using NER::CSysAcctSetupPage;
