#include "kr-server/core/session-fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "kr-server/core/context.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/users.h"

namespace NER {

namespace {

bool Refuse(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

bool IsHomeUrl(const CStringW& sUrl) {
    return sUrl.GetLength() >= 8 && sUrl.Left(8) == u"qhome://";
}

// A home folder given as a plain path is a folder of this computer.
CStringW HomeTargetUrl(const CStringW& sFolder) {
    return sFolder.Find(u"://") >= 0 ? sFolder : KrPathToUrl(sFolder);
}

CStringW LastComponent(const CStringW& sText) {
    const int slash = sText.ReverseFind(u'/');
    return slash < 0 ? sText : sText.Mid(slash + 1);
}

// 'R' (upper case only) makes the root read-only; the first character goes in every case.
KrHomeEntry MappedRoot(const CStringW& sName, const CStringW& sValue) {
    KrHomeEntry entry;
    entry.m_sName = sName;
    entry.m_sLabel = sName;
    entry.m_bReadOnly = !sValue.IsEmpty() && sValue[0] == u'R';
    entry.m_sTargetUrl = HomeTargetUrl(sValue.IsEmpty() ? sValue : sValue.Mid(1));
    return entry;
}

enum class HomeKind { Folder, Mapping, Granted };

bool MakeHomeFileSys(HomeKind kind, KrFileSysPtr& target, const CStringW& sUrl,
                     const NerFileServerAccount& account, KrSessionFsState& state, DWORD& eErr,
                     CStringW& sErr) {
    static const char16_t* const kNoFs[] = {u"No Home FS for ", u"No Home Mapping FS for ",
                                            u"No Granted Home FS for "};
    KrFileSys* made = KrCreateFileSysForUrl(sUrl);
    auto* home = dynamic_cast<HomeFileSys*>(made);
    if (home == nullptr) {
        if (made != nullptr)
            KrFileSysPtr release(made);
        return Refuse(kNerErrKindGeneral, CStringW(kNoFs[static_cast<int>(kind)]) + sUrl, eErr, sErr);
    }
    target = made;
    std::vector<KrHomeEntry> roots;
    if (kind == HomeKind::Folder) {
        KrHomeEntry entry;
        entry.m_sName = LastComponent(account.m_sHomeFolder);
        entry.m_sLabel = entry.m_sName;
        entry.m_sTargetUrl = HomeTargetUrl(account.m_sHomeFolder);
        entry.m_bReadOnly = account.m_bReadOnly;
        roots.push_back(entry);
    } else if (kind == HomeKind::Mapping) {
        for (POSITION pos = account.m_HomeMap.GetStartPosition(); pos != nullptr;) {
            CStringW name, value;
            account.m_HomeMap.GetNextAssoc(pos, name, value);
            roots.push_back(MappedRoot(name, value));
        }
    } else {
        for (const auto& [name, value] : state.m_grantedFolders)
            roots.push_back(
                MappedRoot(NerUtf8ToWide(CStringA(name.c_str())), NerUtf8ToWide(CStringA(value.c_str()))));
    }
    home->SetHomes(roots);
    // An account that sets no quota (-1) still counts: its home's .htaccess may set one.
    if (account.m_bIsAdmin)
        home->SetOptionBool(kKrOptNoQuota, true);
    else
        home->SetOptionString(kKrOptQuotaUser, account.m_sUserID);
    state.m_bHomeMode = true;
    return true;
}

// --- where a path lands ---------------------------------------------------------------------

bool SameOrBelow(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.empty())
        return false;
    if (path == folder)
        return true;
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Whether the operation on the resolved path touches the guarded item: the item itself (also
// through a second hard link), what lies below it, or, for a change, a folder that holds it.
bool Touches(const std::string& resolved, const std::string& guarded, bool bChange) {
    if (guarded.empty())
        return false;
    if (SameOrBelow(resolved, guarded) || SameFile(resolved, guarded))
        return true;
    return bChange && SameOrBelow(guarded, resolved);
}

std::string Native(const CStringW& sPath) {
    return std::string(NerPathToNative(sPath).GetString());
}

// The server's own files no session of a non-administrator may read or change.
std::vector<std::string> GuardedServerItems() {
    std::vector<CStringW> items;
    KrServerContext& server = KrServer();
    {
        NerFileServer& model = server.m_model;
        CNerLockGuard guard(&model.GetLock());
        const NerFileServerSettings& settings = model.m_Settings;
        items = {model.GetServerFolder(),        model.GetSettingsPath(),
                 model.GetUsersPath(),           settings.m_sHtpassAuthFolderPath,
                 settings.m_sSSLCertificatePath, settings.m_sSSLPrivateKeyPath,
                 settings.m_sSSLCertChainPath};
    }
    if (!server.m_sResourcesFolder.IsEmpty()) {
        for (const char16_t* name : {u"kr-server.crt", u"kr-server.key", u"kr-server-chain.crt"})
            items.push_back(server.m_sResourcesFolder + u"/" + name);
    }
    std::vector<std::string> resolved;
    for (const CStringW& item : items) {
        if (item.IsEmpty() || item[0] != u'/')
            continue;
        const std::string r = KrResolveKernelPath(Native(item));
        if (!r.empty())
            resolved.push_back(r);
    }
    return resolved;
}

CStringW CollapseSlashes(const CStringW& sText) {
    CStringW out;
    for (int i = 0; i < sText.GetLength(); ++i) {
        if (sText[i] == u'/' && i > 0 && sText[i - 1] == u'/' && (i < 2 || sText[i - 2] != u':'))
            continue;
        out += sText[i];
    }
    NerRemoveTrailingSlashUrl(out);
    return out;
}

// Where a path of the session lands: the file system that serves it and the path there. A home
// file system hands a path to its target, which may be a home file system again (the server's
// top holds the homes' file system, which holds each home's target): every level is followed
// down to the one that serves the item; a top or a bare scheme of any level has no target.
struct Landing {
    KrFileSys* fs = nullptr;
    CStringW path;
    HomeFileSys* home = nullptr; // the level whose table chose the home the path lies in
    bool atTop = false;
};

// The server's top, the homes' file system and a home's target: no session nests deeper.
constexpr int kMaxHomeLevels = 4;

bool Land(KrSessionFsState& state, const CStringW& sPath, Landing& landing, DWORD& eErr, CStringW& sErr) {
    landing = Landing();
    landing.fs = state.m_pFS.Get();
    landing.path = sPath;
    for (int level = 0;; ++level) {
        auto* home = dynamic_cast<HomeFileSys*>(landing.fs);
        if (home == nullptr)
            return true;
        if (level == kMaxHomeLevels)
            return Refuse(kNerErrKindAccess, CStringW(u"Cannot tell where the path leads: ") + sPath, eErr,
                          sErr);
        CStringW mapped;
        if (!home->GetTargetPath(landing.path, false, mapped, eErr, sErr))
            return false;
        KrFileSys* target = home->GetTargetFileSys();
        if (home->MappedNoItem() || target == home) {
            landing.atTop = true;
            return true;
        }
        if (!home->IsServerMode())
            landing.home = home;
        landing.fs = target;
        landing.path = mapped;
    }
}

// The local path this computer's kernel would reach for the landing; empty for another kind of
// file system. False when a local path cannot be told.
bool LocalPathOf(const Landing& landing, std::string& local) {
    local.clear();
    if (landing.atTop || landing.fs == nullptr || !landing.fs->GetFSpropBool(kKrPropLocalVolume))
        return true;
    const CStringW full = landing.fs->MakeFullUrl(landing.path);
    // The computer's root loses its last "/" in the full URL ("file://"), which then names no
    // path at all.
    const CStringW path = full.CompareNoCase(u"file://") == 0 ? CStringW(u"/") : KrUrlToLocalPath(full);
    if (path.IsEmpty() || path[0] != u'/' || path == full)
        return false;
    local = KrResolveKernelPath(Native(path));
    return !local.empty();
}

// The quota file of the home the landing lies in, as a URL and, for a local home, resolved.
bool TouchesQuotaFile(const Landing& landing, const std::string& local) {
    if (landing.home == nullptr || landing.atTop)
        return false;
    const CStringW homeUrl = landing.home->CurrentEntry().m_sTargetUrl;
    const CStringW quotaUrl = CollapseSlashes(homeUrl + u"/" + kKrHomeQuotaFile);
    const CStringW full =
        CollapseSlashes(landing.fs->GetRootUrlPrefix() + landing.fs->GetRootDir() + landing.path);
    // Only the file itself: the one folder above it in the home is the home's root, which may
    // have its times and attributes set, and which cannot be removed or renamed while it holds
    // the file.
    if (full.CompareNoCase(quotaUrl) == 0)
        return true;
    if (local.empty())
        return false;
    const CStringW homeLocal = KrUrlToLocalPath(homeUrl);
    if (homeLocal.IsEmpty() || homeLocal[0] != u'/')
        return false;
    const std::string root = KrResolveKernelPath(Native(homeLocal));
    const std::string quota = (root == "/" ? std::string() : root) + "/.htaccess";
    return !root.empty() && (SameOrBelow(local, quota) || SameFile(local, quota));
}

bool CheckGuarded(const NerFileServerAccount& account, KrSessionFsState& state, const CStringW& sPath,
                  bool bChange, DWORD& eErr, CStringW& sErr) {
    Landing landing;
    if (!Land(state, sPath, landing, eErr, sErr))
        return false;
    if (bChange && !landing.atTop &&
        !KrIsSystemDamagingPath(landing.path, account.m_bProtectSystem, landing.fs, eErr, sErr))
        return false;
    std::string local;
    if (!LocalPathOf(landing, local))
        return Refuse(kNerErrKindAccess, CStringW(u"Cannot tell where the path leads: ") + sPath, eErr, sErr);
    // A local peer acting as itself has an administrator's view of the computer, not of the
    // server's own files.
    const bool bGuarded = !account.m_bIsAdmin || (account.m_bLocalPeer && account.m_bImpersonate);
    if (bGuarded && !local.empty()) {
        for (const std::string& item : GuardedServerItems()) {
            if (Touches(local, item, bChange))
                return Refuse(kNerErrKindAccess,
                              CStringW(u"Access to the server's own files is not allowed: ") + sPath, eErr,
                              sErr);
        }
    }
    if (bChange && TouchesQuotaFile(landing, local))
        return Refuse(kNerErrKindAccess, CStringW(u"The home's quota file cannot be changed: ") + sPath, eErr,
                      sErr);
    return true;
}

// Makes the folder and the missing ones above it, each step beneath the one before and never
// through a link; a home made here belongs to its owner (when the server may give it away).
bool MakeLocalHomeFolder(const CStringW& home, const CStringW& path, const CStringW& owner, DWORD& eErr,
                         CStringW& sErr) {
    if (path.IsEmpty() || path[0] != u'/')
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Cannot create home folder " + home + u": not an absolute path");
    NerAccount account;
    const bool haveOwner = !owner.IsEmpty() && NerLookupUserByName(NerWideToUtf8(owner).GetString(), account);
    if (!owner.IsEmpty() && !haveOwner)
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Cannot set home folder owner: no system user " + owner);
    const std::string native = NerWideToUtf8(path).GetString();
    int dir = ::open("/", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    size_t at = 1;
    while (dir >= 0 && at < native.size()) {
        size_t end = native.find('/', at);
        if (end == std::string::npos)
            end = native.size();
        const std::string part = native.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            ::close(dir);
            return NerFail(eErr, sErr, kNerErrKindGeneral,
                           u"Cannot create home folder " + home + u": \"..\" in the path");
        }
        // The folders above the home stay the server's and open to walk through; the home
        // itself is its user's alone.
        const bool last = at >= native.size();
        bool made = false;
        if (::mkdirat(dir, part.c_str(), last ? 0700 : 0755) == 0)
            made = true;
        else if (errno != EEXIST)
            break;
        const int next = ::openat(dir, part.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
        if (dir >= 0 && made && last && haveOwner && ::geteuid() == 0 &&
            ::fchown(dir, account.uid, account.gid) != 0) {
            ::close(dir);
            dir = -1;
        }
    }
    if (dir < 0 || at < native.size()) {
        const CStringW why = NerGetLastErrorText();
        if (dir >= 0)
            ::close(dir);
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"Cannot create home folder " + home + u": " + why);
    }
    ::close(dir);
    return true;
}

} // namespace

void KrSessionFsState::Reset() {
    if (m_pFS)
        m_pFS->Close();
    m_pFS = nullptr;
    m_sCurrentUrl.Empty();
    m_grantedFolders.clear();
}

bool KrConnectSessionFileSys(KrFileSysPtr& target, const CStringW& sUrl, const NerFileServerAccount& account,
                             KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const bool bHomeUrl = IsHomeUrl(sUrl);
    if (state.m_bShareSession) {
        if (!bHomeUrl)
            return Refuse(kNerErrKindGeneral,
                          CStringW(u"Only Home File System can connect to Granted Folders, not ") + sUrl,
                          eErr, sErr);
        if (state.m_grantedFolders.empty())
            return Refuse(kNerErrKindGeneral, u"No folder is shared with this session", eErr, sErr);
        return MakeHomeFileSys(HomeKind::Granted, target, sUrl, account, state, eErr, sErr);
    }
    if (!account.m_sHomeFolder.IsEmpty()) {
        // The refusal names the form a home user writes, with his home's name in it.
        if (!bHomeUrl)
            return Refuse(kNerErrKindGeneral,
                          CStringW(u"Only Home File System can connect to Home Folder, not ") + sUrl +
                              u": name a folder of the home as qhome://S0/" +
                              LastComponent(account.m_sHomeFolder) + u"/<folder>",
                          eErr, sErr);
        return MakeHomeFileSys(HomeKind::Folder, target, sUrl, account, state, eErr, sErr);
    }
    if (!account.m_HomeMap.IsEmpty()) {
        if (!bHomeUrl)
            return Refuse(kNerErrKindGeneral,
                          CStringW(u"Only Home File System can connect to Mapped Folders, not ") + sUrl, eErr,
                          sErr);
        return MakeHomeFileSys(HomeKind::Mapping, target, sUrl, account, state, eErr, sErr);
    }
    if (!state.m_grantedFolders.empty()) {
        if (!bHomeUrl)
            return Refuse(kNerErrKindGeneral,
                          CStringW(u"Only Home File System can connect to Granted Folders, not ") + sUrl,
                          eErr, sErr);
        return MakeHomeFileSys(HomeKind::Granted, target, sUrl, account, state, eErr, sErr);
    }
    if (!account.m_bIsAdmin)
        return Refuse(kNerErrKindGeneral,
                      CStringW(u"Limited (Home) user can connect only to Home File System: ") +
                          account.m_sUserID,
                      eErr, sErr);
    KrFileSys* made = KrCreateFileSysForUrl(sUrl);
    if (made == nullptr)
        return Refuse(kNerErrKindGeneral, CStringW(u"No Local FS for ") + sUrl, eErr, sErr);
    target = made;
    state.m_bHomeMode = false;
    return true;
}

bool KrCheckSessionFsConnected(const KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    if (state.m_pFS)
        return true;
    return Refuse(14, u"File System is Not connected", eErr, sErr);
}

bool KrCheckSessionReadAllowed(const NerFileServerAccount& account, KrSessionFsState& state,
                               const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!KrCheckSessionFsConnected(state, eErr, sErr))
        return false;
    return CheckGuarded(account, state, sPath, false, eErr, sErr);
}

bool KrCheckSessionWriteAllowed(const NerFileServerAccount& account, KrSessionFsState& state,
                                const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (!KrCheckSessionFsConnected(state, eErr, sErr))
        return false;
    if (account.m_bReadOnly)
        return Refuse(kNerErrKindBadData, u"Read-only mode: copying files is not allowed", eErr, sErr);
    return CheckGuarded(account, state, sPath, true, eErr, sErr);
}

bool KrCreateUserHomeFolder(const CStringW& sHomeUrl, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    if (sHomeUrl.Find(u"://") < 0 && (sHomeUrl.IsEmpty() || sHomeUrl[0] != u'/'))
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Cannot create home folder " + sHomeUrl + u": not an absolute path");
    const CStringW url = HomeTargetUrl(sHomeUrl);
    if (url.Left(8).CompareNoCase(u"file:///") == 0)
        return MakeLocalHomeFolder(sHomeUrl, KrUrlToLocalPath(url), sOwner, eErr, sErr);
    KrFileSysPtr fs(KrCreateFileSysForUrl(url));
    if (!fs)
        return Refuse(14, u"No file system for home path", eErr, sErr);
    CStringW server, path;
    if (!KrBreakUrl(url, server, path, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    KrConnectInfo conn;
    conn.m_sUrl = server;
    fs->SetSystemUserId(sOwner);
    if (!fs->Connect(conn, &KrServer().m_root, eErr, sErr))
        return false;
    bool bIsFolder = false;
    if (!fs->IsFolder(path, bIsFolder, eErr, sErr)) {
        fs->Close();
        return false;
    }
    if (bIsFolder) {
        fs->Close();
        return true;
    }
    if (!fs->MakeFolder(path, eErr, sErr)) {
        sErr = CStringW(u"Could not create user home folder: ") + sErr;
        fs->Close();
        return false;
    }
    if (!sOwner.IsEmpty() && !fs->SetFileOwner(path, sOwner, eErr, sErr)) {
        sErr = CStringW(u"Cannot set home folder owner: ") + sErr;
        fs->Close();
        return false;
    }
    fs->Close();
    return true;
}

} // namespace NER
