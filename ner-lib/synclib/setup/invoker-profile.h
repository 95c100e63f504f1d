// The profile folder of the user who started an elevated set-up. The elevated copy runs as root
// but writes and deletes files in the folder its "/profile=" names, which that user controls: it
// refuses a folder that is not that user's, and makes those writes as that user, so that a link
// planted in the folder reaches nothing the user could not reach anyway and the files it leaves
// are the user's own.
//
// The invoking user is the one pkexec (PKEXEC_UID) or sudo (SUDO_UID) names, else the process's
// real user. Neither variable can be set by a user who is not root already: both tools set them.
//
// The scope changes only the calling thread's file-system identity (platform/users.h), and with
// it whose protected-data key and profile key files the thread takes: what needs root's own
// files, such as opening a password held under the process's master key, is done before the
// scope begins; the user's keys are read inside it.
//
// Threads: any thread; a scope belongs to the thread that made it.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrConnectInfo.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"
#include "platform/users.h"

namespace NER {

// The uid of the invoking user. False with the reason when a variable holds no uid.
bool KrGetInvokingUid(uint32_t& uid, CStringW& sErr);

// The folder must be a folder, not a link to one, owned by the invoking user. False with the
// reason: "Profile folder '<folder>' ..." and why it is refused.
bool KrCheckInvokerProfileFolder(const CStringW& sFolder, CStringW& sErr);

// The calling thread acts as the invoking user for file access while the scope lives, and as
// itself again when it ends. A process that is that user already changes nothing. IsActive is
// false (with Error) when the user has no account or the identity cannot be taken; the caller
// then must not write.
class CKrInvokerFileScope {
public:
    CKrInvokerFileScope();
    ~CKrInvokerFileScope();
    CKrInvokerFileScope(const CKrInvokerFileScope&) = delete;
    CKrInvokerFileScope& operator=(const CKrInvokerFileScope&) = delete;

    bool IsActive() const { return m_bActive; }
    const CStringW& Error() const { return m_sErr; }

private:
    CNerTokenHolder m_token;
    bool m_bImpersonating = false;
    bool m_bActive = false;
    CStringW m_sErr;
};

// An account bookmark in the invoking user's profile folder (as KrSaveOnlineAccount): its
// password protected with that user's protection key, then the record sealed with the master key
// of that profile and written, all as that user, so that the user's own programs open it as
// they open their own records.
bool KrSaveInvokerAccountBookmark(const CStringW& sProfileFolder, const CStringW& sPath, const KrConnectInfo& conn,
                                  DWORD& eErr, CStringW& sErr);
// Reads such a bookmark as that user, with that profile's master key, and opens its password
// with that user's keys (as KrConnectAccountLoad); the record comes back held under the
// process's own key.
bool KrLoadInvokerAccountBookmark(const CStringW& sProfileFolder, const CStringW& sPath, KrConnectInfo& conn,
                                  DWORD& eErr, CStringW& sErr);
// Deletes a bookmark file there as that user (a link is removed, never what it points to).
bool KrDeleteInvokerBookmarkFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::CKrInvokerFileScope;
using NER::KrCheckInvokerProfileFolder;
using NER::KrDeleteInvokerBookmarkFile;
using NER::KrGetInvokingUid;
using NER::KrLoadInvokerAccountBookmark;
using NER::KrSaveInvokerAccountBookmark;
