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

bool KrSaveInvokerAccountBookmark(const CStringW& sProfileFolder, const CStringW& sPath, const KrConnectInfo& conn,
                                  DWORD& eErr, CStringW& sErr) {
    // The password is taken out from under this process's master key as the process itself: its
    // key file is not the user's to read.
    const CStringW sPassword = conn.m_sPasswordEncryptedA.IsEmpty() ? CStringW() : conn.GetPasswordPlain();
    if (!conn.m_sPasswordEncryptedA.IsEmpty() && sPassword.IsEmpty())
        return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(u"Cannot Enrypt: the password cannot be read"));
    CKrInvokerFileScope scope;
    if (!scope.IsActive())
        return NerFail(eErr, sErr, kNerErrKindGeneral, scope.Error());
    // The user's programs open the bookmark with the master key of the user's profile and the
    // user's own protection key: both are read (or made) here as the user. The machine's key,
    // which only root and the service's group may read, would keep the user's own programs out.
    CStringW key;
    if (!KrGetProfileMasterKey(sProfileFolder, key, eErr, sErr))
        return false;
    CKrMasterKeyScope userKey(key);
    KrConnectInfo record = conn;
    record.m_sPasswordEncryptedA.Empty();
    if (!sPassword.IsEmpty() && !record.SetPasswordPlain(sPassword))
        return NerFail(eErr, sErr, kNerErrKindGeneral, CStringW(u"Cannot Enrypt: the password cannot be sealed"));
    KrFolderCoords bmk;
    if (!KrMakeAccountBookmark(sPath, false, record, bmk, eErr, sErr))
        return false;
    return KrSaveBookmarkFile(sPath, bmk, eErr, sErr);
}

bool KrLoadInvokerAccountBookmark(const CStringW& sProfileFolder, const CStringW& sPath, KrConnectInfo& conn,
                                  DWORD& eErr, CStringW& sErr) {
    conn = KrConnectInfo();
    KrConnectInfo loaded;
    CStringW sPassword;
    {
        // The file and both keys are the user's: read and opened as that user.
        CKrInvokerFileScope scope;
        if (!scope.IsActive())
            return NerFail(eErr, sErr, kNerErrKindGeneral, scope.Error());
        CStringW key;
        if (!KrGetProfileMasterKey(sProfileFolder, key, eErr, sErr))
            return false;
        CKrMasterKeyScope userKey(key);
        CStringW name;
        if (!KrLoadBookmarkFile(sPath, loaded, name, eErr, sErr))
            return false;
        if (!KrOpenAccountRecord(loaded, eErr, sErr))
            return false;
        if (!loaded.m_sPasswordEncryptedA.IsEmpty()) {
            sPassword = loaded.GetPasswordPlain();
            if (sPassword.IsEmpty())
                return NerFail(eErr, sErr, kNerErrKindBadData,
                               CStringW(u"Cannot Decrypt: the bookmark's password is not sealed with the "
                                        u"profile's key"));
        }
        loaded.m_sPasswordEncryptedA.Empty();
    }
    // The record comes back held under this process's own key.
    if (!sPassword.IsEmpty())
        loaded.SetPasswordPlain(sPassword);
    conn = loaded;
    return true;
}

bool KrDeleteInvokerBookmarkFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CKrInvokerFileScope scope;
    if (!scope.IsActive())
        return NerFail(eErr, sErr, kNerErrKindGeneral, scope.Error());
    return KrDeleteBookmarkFile(sPath, eErr, sErr);
}

} // namespace NER
