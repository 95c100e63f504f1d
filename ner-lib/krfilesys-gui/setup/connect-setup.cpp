#include "krfilesys-gui/setup/connect-setup.h"

#include "krfilesys-gui/setup/connect-pages.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys-gui/setup/sys-acct-page.h"
#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrManageClient.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/base/ner-localize.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "synclib/setup/invoker-profile.h"
#include "synclib/setup/local-elevation-account.h"
#include "synclib/setup/server-service.h"
#include "synclib/startup/language.h"

namespace NER {

bool g_bServerConfigured = false;

namespace {

constexpr int kTextWindowTitle = 8456;
constexpr int kTextConfigureTitle = 8458;
constexpr int kTextNoDiscoveryMode = 8465;
constexpr int kTextWinUser = 8481;
constexpr int kTextLocalOnlyMode = 8488;
constexpr int kTextThisComputerAddr = 8490;
// The error kind of the refused checks and the refused accounts.
constexpr DWORD kErrKindSetup = 6;

// The wait cursor while the save runs.
class CWaitCursorScope {
public:
    CWaitCursorScope() : m_hOld(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
    ~CWaitCursorScope() { ::SetCursor(m_hOld); }
    CWaitCursorScope(const CWaitCursorScope&) = delete;
    CWaitCursorScope& operator=(const CWaitCursorScope&) = delete;

private:
    HCURSOR m_hOld;
};

bool Fail(DWORD& eErr, CStringW& sErr, DWORD kind, const CStringW& text) {
    if (kind != 0)
        eErr = kind;
    sErr = text;
    return false;
}

CStringW AfterLastBackslash(const CStringW& s) {
    const int at = s.ReverseFind(u'\\');
    return at < 0 ? s : s.Mid(at + 1);
}

CStringW ServiceName() {
    return CStringW(kKrServerServiceName);
}

} // namespace

KrConnectSetup::KrConnectSetup() {
    KrRegisterBuiltInStrings();
}

KrConnectSetup::~KrConnectSetup() = default;

void KrConnectSetup::Init() {
    SetTitle(CLocalizedString::LookupPlain(kTextWindowTitle).GetString());
    m_pWelcomePage = new CAcctWelcomePage(this);
    if (!AddPage(m_pWelcomePage))
        NerAssertReport("connect-setup", 0, 0, u"AddPage(m_pWelcomePage)", 1);
    m_pAccountPage = new CAcctSetupPage(this);
    if (!AddPage(m_pAccountPage))
        NerAssertReport("connect-setup", 0, 1, u"AddPage(m_pAccountPage)", 1);
    m_pSysAcctPage = new CSysAcctSetupPage(this);
    m_pSysAcctPage->m_bRunnerMode = false;
    if (!AddPage(m_pSysAcctPage))
        NerAssertReport("connect-setup", 0, 2, u"AddPage(m_pSysAcctPage)", 1);
    m_pFinishPage = new CAcctFinishPage(this);
    if (!AddPage(m_pFinishPage))
        NerAssertReport("connect-setup", 0, 3, u"AddPage(m_pFinishPage)", 1);
    if (!CreateContent())
        NerAssertReport("connect-setup", 0, 0, u"CreateContent()", 1);
    SetHeaderText(CLocalizedString::LookupPlain(kTextConfigureTitle));
}

bool KrConnectSetup::LoadSettings(DWORD&, CStringW&) {
    NerTrace(u"KrConnectSetup::LoadSettings()\n");
    m_ConnectAcct = KrConnectInfo();
    m_sSysUserPwd.Empty();

    DWORD e = 0;
    CStringW why;
    // The user's own bookmark, sealed with the user's profile's key: read as that user.
    const bool bLoaded = KrLoadInvokerAccountBookmark(
        m_sProfileFolder, m_sProfileFolder + u"/Bookmarks/" + kKrOnlineAccountBookmark, m_ConnectAcct, e,
        why);
    m_bUseConnect =
        bLoaded && !m_ConnectAcct.m_sUserID.IsEmpty() && !m_ConnectAcct.m_sPasswordEncryptedA.IsEmpty();
    m_bNoDiscoMode = false;

    NerFileServer& server = KrFileServer();
    bool bServer = false;
    {
        CNerLockGuard guard(&server.GetLock());
        e = 0;
        why.Empty();
        bServer = server.LoadSettingsAndUsers(CStringW(), e, why);
        if (bServer)
            m_bNoDiscoMode = !server.m_Settings.m_bKrtpFileLocalOnly && !server.m_Settings.m_bGlobalDiscovery;
        else
            NerTrace(u"Cannot LoadSettingsAndUsers: %s\n", why);
    }
    NerTrace(u"KrConnectSetup::LoadSettings: m_bNoDiscoMode=%d\n", m_bNoDiscoMode ? 1 : 0);

    NerFileServerAccount admin;
    if (m_bUseConnect && bServer) {
        CStringW sAdminErr;
        if (!server.GetUser(m_ConnectAcct.m_sUserID, admin, sAdminErr)) {
            NerTrace(u"Cannot get admin: %s\n", sAdminErr);
            admin = NerFileServerAccount();
        }
    }
    if (m_sSysUserID.IsEmpty())
        m_sSysUserID = NerGetDomainUserName();
    m_sSysUserAuthID = admin.m_sSysUserAuthID.IsEmpty() ? NerGetDomainUserName() : admin.m_sSysUserAuthID;
    m_sSysUserPwd = admin.m_sSysUserPwd;

    // Only traced: what the wizard found.
    CStringW sStatus;
    bool exists = false, running = false;
    CStringW sQueryErr;
    if (KrQueryServerService(exists, running, sQueryErr))
        sStatus.Format(u"Service: %s ", running ? u"Running" : (exists ? u"Installed" : u"Not Installed"));
    else
        sStatus.Format(u"Service Error: %s\n", sQueryErr);
    if (m_bUseConnect) {
        CStringW line;
        line.Format(u"%s: krtp://%S.%s.%S\n", CLocalizedString::LookupPlain(kTextThisComputerAddr),
                    g_sComputerIdA, m_ConnectAcct.m_sUserID, CStringA("korvelan"));
        sStatus += line;
        line.Format(u"%s: %s auth=%s", CLocalizedString::LookupPlain(kTextWinUser), m_sSysUserID,
                    m_sSysUserAuthID);
        sStatus += line;
        sStatus += m_sSysUserPwd.IsEmpty() ? u" [file-owner]\n" : u" [impersonating]\n";
        if (m_bNoDiscoMode)
            sStatus += CLocalizedString::LookupPlain(kTextNoDiscoveryMode);
    } else {
        sStatus += CLocalizedString::LookupPlain(kTextLocalOnlyMode);
    }
    NerTrace(u"sStatus=[[%s]]\n", sStatus);
    return true;
}

bool KrConnectSetup::SaveSettings(DWORD& eErr, CStringW& sErr) {
    CWaitCursorScope wait;
    NerTrace(u"KrConnectSetup::SaveSettings()\n");
    if (m_bUseConnect) {
        if (m_ConnectAcct.m_sUserID.IsEmpty())
            return Fail(eErr, sErr, kErrKindSetup, u"Korvelan Connect User Id cannot be empty");
        if (m_ConnectAcct.m_sPasswordEncryptedA.IsEmpty())
            return Fail(eErr, sErr, kErrKindSetup, u"Korvelan Connect User Password cannot be empty");
        if (g_sComputerIdA.IsEmpty())
            return Fail(eErr, sErr, kErrKindSetup, u"Computer ID cannot be empty");
        if (m_sSysUserID.IsEmpty())
            return Fail(eErr, sErr, kErrKindSetup, u"Windows Account Id cannot be empty");
    }
    NerTrace(u"  sSysUserID=%s\n", AfterLastBackslash(m_sSysUserID));

    const CStringW sService = ServiceName();
    bool exists = false, bWasRunning = false;
    CStringW sQueryErr;
    if (!KrQueryServerService(exists, bWasRunning, sQueryErr))
        exists = bWasRunning = false;
    if (exists) {
        ShowState(u"Stopping Service " + sService, false);
        DWORD eStop = 0;
        CStringW sStop;
        if (!KrStopServerService(false, eStop, sStop)) {
            sErr = u"Stopping Server Service: " + sStop;
            ShowState(sErr, true);
        }
    }
    if (SaveAfterStop(eErr, sErr))
        return true;
    // A server that ran before the save is not left stopped by its failure.
    bool bExistsNow = false, bRunningNow = false;
    CStringW sNowErr;
    if (bWasRunning && KrQueryServerService(bExistsNow, bRunningNow, sNowErr) && bExistsNow && !bRunningNow) {
        NerTrace(u"KrConnectSetup::SaveSettings: failed, starting %s again\n", sService);
        DWORD eStart = 0;
        CStringW sStart;
        if (!KrStartServerServiceIfStopped(eStart, sStart))
            NerTrace(u"KrConnectSetup::SaveSettings: cannot start %s again: %s\n", sService, sStart);
    }
    return false;
}

bool KrConnectSetup::SaveAfterStop(DWORD& eErr, CStringW& sErr) {
    KrSanitizeConnectId(m_ConnectAcct.m_sUserID);
    KrSanitizeConnectIdA(g_sComputerIdA);

    ShowState(u"Committing", false);
    CStringW sLocalUser = kKrLocalElevationUserId;
    KrSanitizeConnectId(sLocalUser);
    const CStringW sLocalPassword = KrNewLocalElevationPassword();

    NerFileServer& server = KrFileServer();
    ShowState(u"Deleting Old Users", false);
    server.DeleteAllUsers();

    ShowState(u"Creating New Users", false);
    CStringW why;
    const CStringW sConnectPassword = m_ConnectAcct.GetPasswordPlain();
    if (m_bUseConnect) {
        NerFileServerAccount admin;
        admin.m_sUserID = m_ConnectAcct.m_sUserID;
        admin.m_sEMail = m_ConnectAcct.m_sUserEmail;
        admin.m_sPassword = sConnectPassword;
        admin.m_sSysUserID = m_sSysUserID;
        admin.m_sSysUserAuthID = m_sSysUserAuthID;
        admin.m_sSysUserFullName = m_sSysUserFullName;
        admin.m_sSysUserPwd = m_sSysUserPwd;
        admin.m_bIsAdmin = true;
        admin.m_bImpersonate = !m_sSysUserPwd.IsEmpty();
        admin.m_bRegisterWithMediator = !m_bNoDiscoMode;
        if (!server.AddUser(admin, why))
            return Fail(eErr, sErr, kErrKindSetup, u"Adding User: " + why);
    }
    NerFileServerAccount local;
    local.m_sUserID = sLocalUser;
    local.m_sPassword = sLocalPassword;
    local.m_bIsAdmin = true;
    local.m_bImpersonate = false;
    local.m_bRegisterWithMediator = false;
    if (!server.AddUser(local, why))
        return Fail(eErr, sErr, kErrKindSetup, u"Adding User: " + why);

    const CStringW sLoginUser = m_bUseConnect ? m_ConnectAcct.m_sUserID : sLocalUser;
    const CStringW sLoginPassword = m_bUseConnect ? sConnectPassword : sLocalPassword;

    {
        CNerLockGuard guard(&server.GetLock());
        server.m_Settings.SetAccessMode(m_bUseConnect, m_bNoDiscoMode, true);
        // The choice is made: the start-up's server check offers this wizard no more.
        server.m_Settings.m_bKrConnectDecided = true;
        // Linux has no old Windows whose WebDAV needs port 80.
        ShowState(u"Saving Server settings", false);
        NerGetManualProxySettings(server.m_Settings.m_Proxy);
    }

    DWORD e = 0;
    const CStringW sOnlinePath = m_sProfileFolder + u"/Bookmarks/" + kKrOnlineAccountBookmark;
    const KrConnectInfo online = m_bUseConnect ? m_ConnectAcct : KrConnectInfo();
    // The user's own profile: written as that user, the password sealed first.
    if (!KrSaveInvokerAccountBookmark(m_sProfileFolder, sOnlinePath, online, e, why))
        return Fail(eErr, sErr, e,
                    (m_bUseConnect ? u"saving user bookmark: " : u"cleaning user bookmark: ") + why);

    if (g_sBookmarksFolder_Machine.IsEmpty())
        return Fail(eErr, sErr, 0, u"saving server bookmark: the server's Bookmarks folder is not known");
    if (!KrSaveLocalElevationBookmark(sLocalUser, sLocalPassword, e, why))
        return Fail(eErr, sErr, e, u"saving server bookmark: " + why);

    // The old system account bookmark goes; whether it was there does not matter.
    const CStringW sSystemPath = m_sProfileFolder + u"/Bookmarks/KrSystemAcct.krb";
    DWORD eDel = 0;
    CStringW sDel;
    KrDeleteInvokerBookmarkFile(sSystemPath, eDel, sDel);

    g_bServerConfigured = true;
    if (!server.SaveSettingsAndUsers(e, why))
        return Fail(eErr, sErr, e, u"saving server settings: " + why);

    // Without a service manager (a container, a system started without systemd) no service can
    // be made: what is saved is all the settings need, and the user is told what that leaves.
    CStringW sNoManager;
    if (!KrServiceManagerRunning(sNoManager)) {
        NerTrace(u"KrConnectSetup::SaveSettings: no service: %s\n", sNoManager);
        ShowState(u"Done", false);
        KrMsgBox(m_hWnd, CStringW(kKrNoServiceManagerText), MB_OK | MB_ICONINFORMATION);
        return true;
    }

    const CStringW sService = ServiceName();
    ShowState(u"Creating Server Service", false);
    if (!KrCreateOrUpdateServerService(e, why))
        return Fail(eErr, sErr, e, u"Creating Server Service: " + sService + u": " + why);

    ShowState(u"Starting Server Service", false);
    if (!KrStartServerServiceIfStopped(e, why))
        return Fail(eErr, sErr, e, u"Starting Service " + sService + u": " + why);

    ShowState(u"Connecting to Server", false);
    {
        KrManageClient client;
        if (!client.Connect(sLoginUser, sLoginPassword, e, why) || !client.GetStatus(e, why))
            return Fail(eErr, sErr, e, why);
    }
    ShowState(u"Done", false);
    return true;
}

int KrConnectSetup::GetNextPage() {
    if (m_nCurPage == kPageWelcome)
        return m_bUseConnect ? kPageAccount : kPageFinish;
    if (m_nCurPage == kPageAccount)
        return kPageSysAccount;
    return CNerWizard::GetNextPage();
}

int KrConnectSetup::GetPrevPage() {
    if (m_nCurPage == kPageFinish)
        return kPageWelcome;
    return CNerWizard::GetPrevPage();
}

void KrConnectSetup::OnPageChanged(int nOld, int) {
    if (nOld == kPageFinish)
        m_sLastError.Empty();
}

void KrConnectSetup::OnFinished() {}

bool KrConnectSetup::CanClose() {
    return true;
}

void KrShowConnectSetupWizard(const CStringW& sUser, const CStringW& sProfileFolder, HWND hParent) {
    CNerRefPtr<KrConnectSetup> wizard(new KrConnectSetup());
    wizard->m_sSysUserID = sUser;
    wizard->m_sProfileFolder = sProfileFolder;
    wizard->Init();
    wizard->DoModal(hParent);
}

} // namespace NER
