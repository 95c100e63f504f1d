#include "korvelan/options/runner-setup.h"

#include "korvelan/options/runner-setup-service.h"

#include "krfilesys-gui/browser/fs-msg-box.h"
#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/base/ner-localize.h"
#include "portable/collections/ner-ref.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "platform/errors.h"
#include "platform/users.h"
#include "synclib/setup/invoker-profile.h"
#include "synclib/setup/runner-services.h"

namespace NER {

namespace {

constexpr int kTextWindowTitle = 8452;

// The part after the last "\" (all of it without one): the account on this computer.
CStringW ShortName(const CStringW& sName) {
    const int slash = sName.ReverseFind(u'\\');
    return slash < 0 ? sName : sName.Mid(slash + 1);
}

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

} // namespace

KrRunnerSetup::KrRunnerSetup() {
    // Wide enough for the note's sentences: the first layout sizes the window for their
    // unwrapped height.
    SetInitialSize(600, -1);
}

KrRunnerSetup::~KrRunnerSetup() = default;

void KrRunnerSetup::Init() {
    const CStringW title = CLocalizedString::LookupPlain(kTextWindowTitle);
    SetTitle(title.GetString());
    m_pSysAcctPage = new CSysAcctSetupPage(this);
    m_pSysAcctPage->m_bRunnerMode = true;
    bool rc = AddPage(m_pSysAcctPage);
    if (!rc)
        NerAssertReport("Runner-Setup", 0, 0, u"rc", 1);
    rc = CreateContent();
    if (!rc)
        NerAssertReport("Runner-Setup", 0, 0, u"rc", 1);
    SetHeaderText(title);
    m_nCurPage = FindPage(m_pSysAcctPage);
}

bool KrRunnerSetup::LoadSettings(DWORD&, CStringW&) {
    NerTrace(u"KrConnectRunnerSetup::LoadSettings()\n");
    m_sSysUserPwd.Empty();

    KrConnectInfo online;
    DWORD eErr = 0;
    CStringW sErr;
    // The user's own bookmark, sealed with the user's profile's key: read as that user.
    const bool bOnline = KrLoadInvokerAccountBookmark(
                             m_sProfileFolder, m_sProfileFolder + u"/Bookmarks/" + kKrOnlineAccountBookmark,
                             online, eErr, sErr) &&
                         !online.m_sUserID.IsEmpty() && !online.m_sPasswordEncryptedA.IsEmpty();

    NerFileServer& server = KrFileServer();
    sErr.Empty();
    const bool bServer = server.LoadSettingsAndUsers(CStringW(), eErr, sErr);
    if (!bServer)
        NerTrace(u"Cannot LoadSettingsAndUsers: %s\n", sErr);

    NerFileServerAccount account;
    if (bOnline && bServer) {
        sErr.Empty();
        if (!server.GetUser(online.m_sUserID, account, sErr)) {
            NerTrace(u"Cannot get admin: %s\n", sErr);
            account = NerFileServerAccount();
        }
    }

    // A Linux account is named by itself: no computer name goes before it.
    if (m_sSysUserID.IsEmpty())
        m_sSysUserID = ShortName(NerGetDomainUserName());
    // The program runs as root here; the user it was started for is the one the caller named,
    // not the process's own.
    m_sSetupUser = m_sSysUserID;
    m_sSysUserAuthID = account.m_sSysUserAuthID.IsEmpty() ? m_sSetupUser : account.m_sSysUserAuthID;
    m_sSysUserPwd = account.m_sSysUserPwd;
    return true;
}

bool KrRunnerSetup::SaveSettings(DWORD& eErr, CStringW& sErr) {
    CWaitCursorScope wait;
    const CStringW account = ShortName(m_sSysUserID);
    NerTrace(u"KrConnectRunnerSetup::SaveSettings()\n");
    NerTrace(u"  sSysUserID=%s\n", account);
    const CStringW service = KrRunnerServiceName(account);

    // Every step that fails ends the save with its text: a service half set up must not be
    // reported as done.
    auto fail = [&](DWORD e, const CStringW& text) {
        return NerFail(eErr, sErr, e != 0 ? e : kNerErrKindGeneral, text);
    };

    ShowState(u"Stopping and Removing Runner Service", false);
    DWORD e = 0;
    CStringW why;
    bool absent = false;
    if (!KrRunnerSetupRemoveService(service, absent, e, why)) {
        const CStringW text = u"Stopping and Removing Runner Service " + service + u": " + why;
        // An old service left running would stay as it was under the new one's name.
        if (!absent)
            return fail(e, text);
        // The account's first set-up: there was nothing to remove.
        ShowState(text, true);
    }

    // Windows gives the account the right to log on as a service here. A systemd unit starts as
    // its User= without any logon or right, so on this system there is nothing to grant.

    ShowState(u"Creating Runner Service", false);
    NerAccount local;
    CStringW profile;
    if (!NerLookupUserByName(NerWideToUtf8(account).GetString(), local)) {
        const DWORD code = NerGetLastError();
        return fail(NerWin32ErrorKind(code),
                    u"Getting profile folder for " + account + u": " + NerGetWin32ErrorText(code));
    }
    if (!KrRunnerProfileFolder(local, profile, why))
        return fail(0, u"Getting profile folder for " + account + u": " + why);

    if (account != ShortName(m_sSetupUser)) {
        CStringW question;
        question.Format(
            u"Service Logon User '%s' is not the same as this Windows User '%s'.\nIt means that Runner "
            u"Service will not see Jobs created by this Windows user.\nDo you still want to setup such "
            u"service?",
            m_sSysUserID, m_sSetupUser);
        if (KrFsMsgBox(m_hWndHost, question, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return fail(0, u"Runner Service not setup");
    }

    e = 0;
    why.Empty();
    if (!KrCreateRunnerService(service, profile, account, m_sSysUserPwd, false, e, why))
        return fail(e, u"Cannot Create Runner Service " + service + u": " + why);

    ShowState(u"Starting Runner Service", false);
    e = 0;
    why.Empty();
    if (!KrRunnerSetupStartService(service, e, why))
        return fail(e, u"Cannot Start Runner Service " + service + u": " + why);

    ShowState(u"Done", false);
    return true;
}

void KrRunnerSetup::OnFinished() {}

bool KrRunnerSetup::CanClose() {
    return true;
}

void KrShowRunnerSetupWizard(const CStringW& sUser, const CStringW& sProfileFolder, HWND hParent) {
    CNerRefPtr<KrRunnerSetup> wizard(new KrRunnerSetup);
    wizard->m_sSysUserID = sUser;
    wizard->m_sProfileFolder = sProfileFolder;
    wizard->Init();
    wizard->DoModal(hParent);
}

} // namespace NER
