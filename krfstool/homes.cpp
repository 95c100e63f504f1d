// krfstool's home table: the home folders of the server's accounts (users.tix, loaded by the
// file-system layer's start) on the home-folder file systems, so that home://S0/<user> and
// qhome://S0/<user> reach them.
#include <algorithm>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "krfstool/krfstool.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-path.h"

namespace NER {

int KrfstoolFillHomes() {
    std::vector<KrHomeEntry> homes;
    {
        NerFileServer& server = KrFileServer();
        CNerLockGuard guard(&server.GetLock());
        for (POSITION pos = server.m_Accounts.GetStartPosition(); pos != nullptr;) {
            const auto* pair = server.m_Accounts.GetNext(pos);
            const NerFileServerAccount& account = pair->m_value;
            CStringW target = account.m_sHomeFolder;
            DWORD e = 0;
            CStringW s;
            // A user ID that is no single name cannot be a home's name.
            if (target.IsEmpty() || !KrCheckListedName(account.m_sUserID, e, s))
                continue;
            if (target.Find(u"://") < 0) {
                NerToPortablePathNoCheck(target);
                if (!target.StartsWith(u"/"))
                    continue;
                target = u"file://" + target;
            }
            KrHomeEntry home;
            home.m_sName = account.m_sUserID;
            home.m_sLabel = account.m_sSysUserFullName;
            home.m_sTargetUrl = target;
            home.m_bReadOnly = account.m_bReadOnly;
            homes.push_back(home);
        }
    }
    // The table's order decides ties: the same order on every start.
    std::sort(homes.begin(), homes.end(),
              [](const KrHomeEntry& a, const KrHomeEntry& b) { return a.m_sName.Compare(b.m_sName) < 0; });
    for (const char16_t* prefix : {u"home://", u"qhome://"}) {
        if (auto* proto = dynamic_cast<HomeFileSys*>(KrFindFileSysByUrl(prefix)))
            proto->SetHomes(homes);
    }
    return static_cast<int>(homes.size());
}

} // namespace NER
