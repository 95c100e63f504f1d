// CSysAcctSetupPage: the wizard page that asks for a local account and its password, shared by
// the runner set-up (runner mode: the account the runner service runs as) and the Connect set-up
// (server mode: the account kr-server acts as for the user's online account). It reads and
// writes the wizard base's account members.
//
// Threads: the wizard's UI thread.
#pragma once

#include "windows-gui/ui/NerUIWizard.h"

namespace NER {

class CSysAcctSetupPage : public CNerWizPage {
public:
    explicit CSysAcctSetupPage(CNerWizard* pWiz);

    bool BuildContent() override;
    void OnActivate(bool bShown) override;
    bool Validate(CStringW& sErr) override;
    bool Exchange(bool bToWizard) override;

    // Set by the wizard before the content is built: the runner's texts, else the server's.
    bool m_bRunnerMode = false;
};

} // namespace NER

using NER::CSysAcctSetupPage;
