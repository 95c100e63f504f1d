// KrConnectSetup: the wizard that sets up this computer's own kr-server, either for Korvelan
// Connect (an online account, with or without the discovery services) or for local requests
// only, and then rewrites the server's configuration in one go: its accounts (users.tix), its
// settings (settings.tix), the two account bookmarks (the user's online one, the machine's local
// one; the old system account bookmark goes), kr-server's service (stopped, created or updated,
// started) and a last check that the started server takes the new login on its Manage API.
//
// Four pages: welcome, the online account, the local account the server acts as
// (CSysAcctSetupPage in server mode) and the summary with Apply. Writing the service and the
// server's files needs root, so the wizard runs in the elevated instance the Connect set-up
// starts (KrElevateServerSetup); KrShowConnectSetupWizard is what the window programs register
// for it.
//
// Where no service manager runs, the save writes the accounts, settings and bookmarks, makes no
// service and says so in one box; the Apply succeeds.
//
// A save that fails after it stopped a running kr-server starts it again, so a failed Apply does
// not leave the computer without its server.
//
// Threads: the UI thread that runs the wizard; the save and the online requests block it (each
// service wait up to 30 s).
#pragma once

#include "krfilesys/core/KrConnectInfo.h"
#include "portable/base/ner-string.h"
#include "windows-gui/ui/NerUIWizard.h"

namespace NER {

class CAcctWelcomePage;
class CAcctSetupPage;
class CAcctFinishPage;
class CSysAcctSetupPage;

// Set by a Connect save just before the server's files are written; the start-up checks read it.
extern bool g_bServerConfigured;

// What an Apply on a computer without a service manager tells the user: the settings are saved,
// and kr-server serves only while the user runs it.
constexpr const char16_t* kKrNoServiceManagerText =
    u"No service manager (systemd) runs on this computer, so kr-server was not made a service: the "
    u"settings are saved and Korvelan's jobs run as before, but other programs and computers reach "
    u"this computer's kr-server only while you run it yourself.";

class KrConnectSetup : public CNerWizard {
public:
    enum EPage { kPageWelcome = 0, kPageAccount = 1, kPageSysAccount = 2, kPageFinish = 3 };

    KrConnectSetup();
    ~KrConnectSetup() override;

    // Title, the four pages, the content (which loads the settings), the header.
    void Init();

    bool LoadSettings(DWORD& eErr, CStringW& sErr) override;
    bool SaveSettings(DWORD& eErr, CStringW& sErr) override;
    int GetNextPage() override;
    int GetPrevPage() override;
    void OnPageChanged(int nOld, int nNew) override;
    void OnFinished() override;
    bool CanClose() override;

    CAcctWelcomePage* m_pWelcomePage = nullptr;
    CAcctSetupPage* m_pAccountPage = nullptr;
    CSysAcctSetupPage* m_pSysAcctPage = nullptr;
    CAcctFinishPage* m_pFinishPage = nullptr;

    bool m_bUseConnect = false;
    bool m_bNoDiscoMode = false;
    KrConnectInfo m_ConnectAcct;

private:
    // Steps 5 to 19 of the save, after the checks and the service's stop.
    bool SaveAfterStop(DWORD& eErr, CStringW& sErr);
};

// Shows the wizard modally over hParent for the account (user or DOMAIN\user) and its profile
// folder; the shape of KrSetupWizardFn, registered with KrSetConnectSetupWizard.
void KrShowConnectSetupWizard(const CStringW& sUser, const CStringW& sProfileFolder, HWND hParent);

} // namespace NER

using NER::g_bServerConfigured;
using NER::kKrNoServiceManagerText;
using NER::KrConnectSetup;
using NER::KrShowConnectSetupWizard;
