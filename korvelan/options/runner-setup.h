// The runner set-up wizard: one page (CSysAcctSetupPage in runner mode) on which the user
// confirms the local account the runner service is to run as and its password; Apply replaces
// the account's runner service ("korvelan-runner@<account>") by a new one and starts it. The
// page opens with the account the local kr-server keeps for the user's online account, when
// there is one.
//
// It runs in the program as root (the elevated copy started with "/runner-config=", or a
// program already running as root); KrShowRunnerSetupWizard is what the set-up entry point
// calls for it.
//
// Threads: the UI thread; SaveSettings blocks it for the service waits (up to 30 s each).
#pragma once

#include "krfilesys-gui/setup/sys-acct-page.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "windows-gui/ui/NerUIWizard.h"

namespace NER {

class KrRunnerSetup : public CNerWizard {
public:
    KrRunnerSetup();
    ~KrRunnerSetup() override;

    // The title, the page, the content, the header; the caller then runs it modally. Set
    // m_sSysUserID and m_sProfileFolder first.
    void Init();

    // The online account's bookmark of the profile folder and the local server's account of it
    // give the account and password the page shows. Always true.
    bool LoadSettings(DWORD& eErr, CStringW& sErr) override;
    // Removes the account's old runner service, creates the new one and starts it, showing each
    // step in the message pane. False with the failed step's text.
    bool SaveSettings(DWORD& eErr, CStringW& sErr) override;
    void OnFinished() override;
    // Cancel always closes.
    bool CanClose() override;

    // The page; owned by the page list once added, null before Init.
    CSysAcctSetupPage* m_pSysAcctPage = nullptr;
    // The account the set-up was started for (the wizard's m_sSysUserID as LoadSettings found
    // it): the user whose jobs the profile folder holds.
    CStringW m_sSetupUser;
};

// Builds the runner wizard for the account sUser and the profile folder, runs it modally over
// hParent (null: none) and destroys it (a KrSetupWizardFn).
void KrShowRunnerSetupWizard(const CStringW& sUser, const CStringW& sProfileFolder, HWND hParent);

} // namespace NER

using NER::KrRunnerSetup;
using NER::KrShowRunnerSetupWizard;
