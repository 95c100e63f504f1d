#include "synclib/setup/local-elevation-account.h"

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-password-gen.h"
#include "portable/system/ner-textconv.h"

namespace NER {

bool KrCreateLocalElevationAccount(DWORD& eErr, CStringW& sErr) {
    CStringA passwordA;
    NerGeneratePassword(NerPasswordOptions(), kKrLocalElevationPasswordLength, passwordA);
    const CStringW password = NerUtf8ToWide(passwordA);
    bool ok = true;
    NerFileServer& server = KrFileServer();
    {
        CNerLockGuard guard(&server.GetLock());
        DWORD e = 0;
        CStringW why;
        // Saving a model that was never read would write its defaults over the server's files.
        if (server.GetLoadedFolder().IsEmpty() && !server.LoadSettingsAndUsers(CStringW(), e, why)) {
            ok = NerFail(eErr, sErr, e != 0 ? e : kNerErrKindGeneral, u"Saving Server Settings: " + why);
        } else {
            NerFileServerAccount account;
            account.m_sUserID = kKrLocalElevationUserId;
            account.m_sPassword = password;
            account.m_bIsAdmin = true;
            account.m_bImpersonate = false;
            account.m_bRegisterWithMediator = false;
            // An account left by an earlier set-up keeps its old password otherwise, and the
            // bookmark written below could never log in.
            server.m_Accounts.RemoveKey(account.m_sUserID);
            if (!server.AddUser(account, why))
                NerMainLog().Printf(u"KrCreateLocalElevationAccount: %s\n", why);
            g_sDeviceIdA = server.m_Settings.m_sDeviceIdA;
            if (g_sDeviceIdA.IsEmpty())
                NerAssertReport("local-elevation-account", __LINE__, 0, u"!g_sDeviceIdA.IsEmpty()", 0);
            if (!server.SaveSettingsAndUsers(e, why))
                ok = NerFail(eErr, sErr, e != 0 ? e : kNerErrKindGeneral, u"Saving Server Settings: " + why);
        }
    }
    DWORD e = 0;
    CStringW why;
    if (g_sBookmarksFolder_Machine.IsEmpty() && !KrCreateServerBookmarksFolder(e, why))
        return NerFail(eErr, sErr, e != 0 ? e : kNerErrKindGeneral, u"Saving Server Bookmark: " + why);
    KrConnectInfo conn;
    conn.m_sUserID = kKrLocalElevationUserId;
    conn.SetPasswordPlain(password);
    if (!KrSaveOnlineAccount(g_sBookmarksFolder_Machine + u"/" + kKrLocalAccountBookmark, true, conn, e, why))
        return NerFail(eErr, sErr, e != 0 ? e : kNerErrKindGeneral, u"Saving Server Bookmark: " + why);
    return ok;
}

} // namespace NER
