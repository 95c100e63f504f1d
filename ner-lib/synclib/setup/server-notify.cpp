#include "synclib/setup/server-notify.h"

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/krtp/KrManageClient.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/program-options.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

bool KrServerHasProgramOptions(const NerFileServerSettings& settings, const ProgramOptions& options) {
    return settings.m_bCheckNewVersion == options.m_bCheckNewVersion &&
           settings.m_bInstallNewVersion == options.m_bInstallNewVersion &&
           settings.m_Proxy == options.m_proxy;
}

bool KrNotifyServerOptionsChanged(const ProgramOptions& options, const CStringW& sWindowsUser, DWORD& eErr,
                                  CStringW& sErr) {
    if (g_bPortableApp)
        return true;
    NerFileServer& server = KrFileServer();
    NerFileServerSettings settings;
    {
        CNerLockGuard guard(&server.GetLock());
        // A server that was never set up has no files: its defaults are compared then.
        DWORD e = 0;
        CStringW why;
        server.LoadSettingsAndUsers(CStringW(), e, why);
        if (KrServerHasProgramOptions(server.m_Settings, options))
            return true;
        settings = server.m_Settings;
    }
    NerMainLog().Printf(u"=== Server Options changed, Notifying kr-server\n");
    KrConnectInfo account;
    DWORD e = 0;
    CStringW why;
    if (!KrLoadLocalAccount(account, e, why)) {
        eErr = e;
        sErr = u"Cannot get Local Credentials for ManageAPI: " + why;
        return false;
    }
    KrManageClient client;
    if (!client.Connect(account.m_sUserID, account.GetPasswordPlain(), e, why)) {
        eErr = e;
        sErr = u"Cannot Connect to ManageAPI of kr-server: " + why;
        return false;
    }
    settings.m_bCheckNewVersion = options.m_bCheckNewVersion;
    settings.m_bInstallNewVersion = options.m_bInstallNewVersion;
    settings.m_Proxy = options.m_proxy;
    if (!client.ChangeServerSettings(settings, sWindowsUser, e, why)) {
        eErr = e;
        sErr = u"Cannot change kr-server settings via ManageAPI: " + why;
        return false;
    }
    client.Disconnect();
    {
        // What the server now holds; the next comparison starts from it.
        CNerLockGuard guard(&server.GetLock());
        server.m_Settings.m_bCheckNewVersion = settings.m_bCheckNewVersion;
        server.m_Settings.m_bInstallNewVersion = settings.m_bInstallNewVersion;
        server.m_Settings.m_Proxy = settings.m_Proxy;
    }
    return true;
}

} // namespace NER
