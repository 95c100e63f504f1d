#include "synclib/setup/invoker-profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrSecrets.h"
#include "platform/errors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// A uid as the tools write it: decimal digits only, below the "no uid" value.
bool ParseUid(const char* text, uint32_t& uid) {
    if (text == nullptr || *text == '\0')
        return false;
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || p - text >= 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (value >= 0xFFFFFFFFu)
        return false;
    uid = static_cast<uint32_t>(value);
    return true;
}

} // namespace

bool KrGetInvokingUid(uint32_t& uid, CStringW& sErr) {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(name);
        if (value == nullptr)
            continue;
        if (ParseUid(value, uid))
            return true;
        sErr.Format(u"The user who started the set-up cannot be told: %S is '%S'", name, value);
        return false;
    }
    uid = static_cast<uint32_t>(::getuid());
    return true;
}

bool KrCheckInvokerProfileFolder(const CStringW& sFolder, CStringW& sErr) {
    uint32_t uid = 0;
    if (!KrGetInvokingUid(uid, sErr))
        return false;
    if (sFolder.IsEmpty()) {
        sErr = u"No profile folder was given to the set-up";
        return false;
    }
    const CStringA native = NerPathToNative(sFolder);
    // The last step is not followed: a link there would name a folder the check never saw.
    const int fd = ::open(native.GetString(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP || e == ENOTDIR)
            sErr.Format(u"Profile folder '%s' is not a folder", sFolder);
        else
            sErr.Format(u"Profile folder '%s' cannot be opened: %S", sFolder,
                        NerSystemErrorText(NerErrnoToWin32(e, NerErrnoObject::Folder), e).c_str());
        return false;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known || static_cast<uint32_t>(st.st_uid) != uid) {
        sErr.Format(u"Profile folder '%s' does not belong to the user who started the set-up (uid %d)",
                    sFolder, static_cast<int>(uid));
        return false;
    }
    return true;
}

CKrInvokerFileScope::CKrInvokerFileScope() {
    uint32_t uid = 0;
    if (!KrGetInvokingUid(uid, m_sErr))
        return;
    NerTokenInfo self;
    NerGetThreadIdentity(self);
    if (self.uid == uid) {
        m_bActive = true;
        return;
    }
    NerAccount account;
    std::vector<uint32_t> groups;
    if (!NerLookupUserByUid(uid, account) || !NerLookupUserGroups(account, groups)) {
        m_sErr.Format(u"The user who started the set-up (uid %d) has no account", static_cast<int>(uid));
        return;
    }
    m_token.Reset(NerTokenOfIds(uid, account.gid, groups));
    if (m_token.Get() == nullptr || !NerImpersonateToken(m_token.Get())) {
        m_sErr.Format(u"Cannot act as the user who started the set-up (uid %d): %S", static_cast<int>(uid),
                      NerSystemErrorText(NerGetLastError()).c_str());
        return;
    }
    m_bImpersonating = true;
    m_bActive = true;
}

CKrInvokerFileScope::~CKrInvokerFileScope() {
    if (m_bImpersonating)
        NerRevertToSelf();
}

bool KrSaveInvokerAccountBookmark(const CStringW& sPath, bool bMachine, const KrConnectInfo& conn,
                                  DWORD& eErr, CStringW& sErr) {
    KrFolderCoords bmk;
    if (!KrMakeAccountBookmark(sPath, bMachine, conn, bmk, eErr, sErr))
        return false;
    // Read here, as the process itself: the record's password is stored under it, and the key
    // file is not the user's to read.
    CStringW key;
    if (!KrGetMasterKey(key, eErr, sErr))
        return false;
    CKrInvokerFileScope scope;
    if (!scope.IsActive())
        return NerFail(eErr, sErr, kNerErrKindGeneral, scope.Error());
    return KrSaveBookmarkFile(sPath, bmk, eErr, sErr);
}

bool KrDeleteInvokerBookmarkFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CKrInvokerFileScope scope;
    if (!scope.IsActive())
        return NerFail(eErr, sErr, kNerErrKindGeneral, scope.Error());
    return KrDeleteBookmarkFile(sPath, eErr, sErr);
}

} // namespace NER
