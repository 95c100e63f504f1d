// The file system a file-port session works on, and the guards in front of its operations.
//
// A session gets either the home file system (qhome://) with the folders its account may see,
// or, for an administrator without any home folder, the file system of the URL it names
// ("file:///" is this computer's root, reached as the impersonated system user). The homes come
// from the account's HomeFolder (one home), else its HomeMapping (one per name), else the
// folders other users granted the session; they are written into the home file system's own
// table, which maps every path: nothing here maps a second time.
//
// Confinement: each home's target file system is connected with the home folder itself as its
// root, never the computer root with the home as a path prefix, so the local file system
// resolves every path beneath the home's descriptor and a link whose target leaves the home
// fails with code 7.
//
// The guards run before the verb: KrCheckSessionFsConnected before a verb that only reads,
// KrCheckSessionReadAllowed before one that reads a named item, KrCheckSessionWriteAllowed
// before every change (a move checks both of its paths). Besides the connected and read-only
// checks they refuse (code 7):
//   - a change of a local path that is, or lies below, one of this computer's system folders
//     while the account has ProtectSystem (KrIsSystemDamagingPath);
//   - for an account that is not an administrator, any read or change of the server folder
//     (users.tix, settings.tix), the htpass folder and the TLS key and certificate files,
//     whatever ProtectSystem says;
//   - a client's create, write, delete or rename of the quota file ".htaccess" at a home's
//     root, which holds the home's quota (reading it stays allowed; the server's own quota
//     administration writes it without these guards).
// Local paths are judged where the kernel would reach them: the existing part of the path is
// resolved through its links, so a link that names a guarded file is guarded like the file.
//
// Threads: a session is served by one thread at a time; these functions use only the session's
// state and the account copy given, and read the server's settings under the model's lock.
#pragma once

#include <map>
#include <string>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/krtp/NerFileServerSettings.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// What a session has of a file system.
struct KrSessionFsState {
    KrFileSysPtr m_pFS;
    CStringW m_sCurrentUrl;
    bool m_bCopyLocked = true;
    bool m_bHomeMode = false;
    // Folders other users share with this session's user: name to an access letter and the
    // folder's path, both UTF-8. Empty for an ordinary login.
    std::map<std::string, std::string> m_grantedFolders;
    // A session on another user's share ticket: it sees the granted folders and nothing else,
    // whatever homes or rights the account itself has.
    bool m_bShareSession = false;

    // The file system closed and released, the URL and the granted folders emptied; the two
    // flags stay.
    void Reset();
};

// The quota file at a home's root.
constexpr const char16_t* kKrHomeQuotaFile = u".htaccess";
// Options of the qhome:// file system: the user whose quota applies, and no quota at all.
constexpr int kKrOptQuotaUser = 135;
constexpr int kKrOptNoQuota = 136;

// Makes the session's file system for the URL into target (not connected: the caller connects
// it). False with code 6 and the reason when the account may not have it.
bool KrConnectSessionFileSys(KrFileSysPtr& target, const CStringW& sUrl, const NerFileServerAccount& account,
                             KrSessionFsState& state, DWORD& eErr, CStringW& sErr);

// Code 14 "File System is Not connected" when the session has no file system.
bool KrCheckSessionFsConnected(const KrSessionFsState& state, DWORD& eErr, CStringW& sErr);
// Connected, and the path (of the session's file system) is no guarded file of the server.
bool KrCheckSessionReadAllowed(const NerFileServerAccount& account, KrSessionFsState& state,
                               const CStringW& sPath, DWORD& eErr, CStringW& sErr);
// Connected, the account not read-only (code 9), and none of the refusals above.
bool KrCheckSessionWriteAllowed(const NerFileServerAccount& account, KrSessionFsState& state,
                                const CStringW& sPath, DWORD& eErr, CStringW& sErr);

// Makes a new user's home folder at the URL, owned by the owner account (a system user name;
// empty: the server's). True when the folder exists afterwards; an existing folder is left as
// it is.
bool KrCreateUserHomeFolder(const CStringW& sHomeUrl, const CStringW& sOwner, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::kKrHomeQuotaFile;
using NER::kKrOptNoQuota;
using NER::kKrOptQuotaUser;
using NER::KrCheckSessionFsConnected;
using NER::KrCheckSessionReadAllowed;
using NER::KrCheckSessionWriteAllowed;
using NER::KrConnectSessionFileSys;
using NER::KrCreateUserHomeFolder;
using NER::KrSessionFsState;
