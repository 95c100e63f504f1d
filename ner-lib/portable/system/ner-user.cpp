#include "portable/system/ner-user.h"

#include <unistd.h>

#include <openssl/crypto.h>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-privilege.h"
#include "portable/system/ner-sysver.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/users.h"

namespace NER {

namespace {

// Both name queries use a buffer of this many characters, the terminator included.
constexpr int kNameBufferChars = 256;

NerLogonHooks g_hooks{nullptr, nullptr};

// The sentence of this thread's last failed NerLogonUser, for Impersonate's error text.
thread_local CStringW t_logonText;

CStringW Wide(const std::string& s) {
    return NerUtf8ToWide(s.c_str());
}

std::string Narrow(const CStringW& s) {
    CStringA bytes = NerWideToUtf8(s);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

// The user name of the identity deciding the calling thread's rights; false with the last error.
bool ThreadUserName(CStringW& sName) {
    // Only the uid is needed: the process's own identity is not gathered in full for it, which
    // would look its account up a second time and list its groups.
    uint32_t uid = static_cast<uint32_t>(::geteuid());
    if (NerIsThreadImpersonating()) {
        NerTokenInfo identity;
        NerGetThreadIdentity(identity);
        uid = identity.uid;
    }
    NerAccount account;
    if (!NerLookupUserByUid(uid, account))
        return false;
    sName = Wide(account.name);
    return true;
}

bool FailQuery(int line, CStringW& sErr) {
    sErr = NerGetLastErrorText();
    NerAssertReport("ner-user", line, 0, u"FALSE", 1);
    return false;
}

bool CallLogonUser(const CStringW& sAccount, const CStringW& sDomain, const CStringW& sPassword, DWORD dwType,
                   HANDLE& hToken) {
    t_logonText.Empty();
    if (g_hooks.logonUser != nullptr)
        return g_hooks.logonUser(sAccount, sDomain, sPassword, dwType, hToken);
    return NerLogonUser(sAccount, sDomain, sPassword, dwType, hToken);
}

bool CallGetLinkedToken(HANDLE hToken, HANDLE& hLinked) {
    if (g_hooks.getLinkedToken != nullptr)
        return g_hooks.getLinkedToken(hToken, hLinked);
    return NerGetLinkedToken(hToken, hLinked);
}

} // namespace

bool NerQueryDomainUserName(CStringW& sName, CStringW& sErr) {
    CStringW user;
    std::string computer;
    if (!ThreadUserName(user) || !NerGetComputerName(computer))
        return FailQuery(106, sErr);
    CStringW full = Wide(computer);
    full += u"\\";
    full += user;
    if (full.GetLength() >= kNameBufferChars) {
        NerSetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FailQuery(106, sErr);
    }
    sName = full;
    return true;
}

bool NerQueryUserName(CStringW& sName, CStringW& sErr) {
    CStringW user;
    if (!ThreadUserName(user))
        return FailQuery(68, sErr);
    if (user.GetLength() >= kNameBufferChars) {
        NerSetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FailQuery(68, sErr);
    }
    sName = user;
    return true;
}

CStringW NerGetDomainUserName() {
    CStringW name, err;
    if (NerQueryDomainUserName(name, err))
        return name;
    return CStringW(u"-(cannot get DomainUserName)-") + err;
}

CStringW NerGetUserName() {
    CStringW name, err;
    if (NerQueryUserName(name, err))
        return name;
    return CStringW(u"-(cannot get UserName)-") + err;
}

bool NerImpersonateLoggedOnUser(HANDLE hToken, DWORD& eErr, CStringW& sErr) {
    if (!NerImpersonateToken(hToken)) {
        sErr = u"ImpersonateLoggedOnUser: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    CNerTokenHolder threadToken(NerOpenThreadToken());
    if (threadToken.Get() == nullptr) {
        sErr = u"Cannot OpenThreadToken: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    CStringW privilegeErr;
    if (!NerEnableTokenPrivileges(threadToken.Get(), eErr, privilegeErr)) {
        sErr = u"Cannot acquire privileges: ";
        sErr += privilegeErr;
        return false;
    }
    return true;
}

void NerSplitLogonName(const CStringW& sUser, CStringW& sDomain, CStringW& sAccount) {
    int slash = sUser.Find(u"\\");
    if (slash >= 0) {
        sDomain = sUser.Left(slash);
        sAccount = sUser.Mid(slash + 1);
    } else {
        sDomain = u".";
        sAccount = sUser;
    }
}

bool NerLogonUser(const CStringW& sAccount, const CStringW& sDomain, const CStringW& sPassword,
                  DWORD dwLogonType, HANDLE& hToken) {
    // Batch and interactive logons are the same question to PAM: is this the password.
    (void)dwLogonType;
    hToken = nullptr;
    t_logonText.Empty();
    std::string computer;
    NerGetComputerName(computer);
    std::string name = Narrow(sAccount);
    if (!(sDomain.IsEmpty() || sDomain == u"." || sDomain.CompareNoCase(Wide(computer).GetString()) == 0))
        name = Narrow(sDomain) + "\\" + name;
    CStringA password = NerWideToUtf8(sPassword);
    std::string why;
    hToken = NerLogonAccountWithPassword(
        name, std::string_view(password.GetString(), static_cast<size_t>(password.GetLength())), why);
    if (password.GetLength() > 0)
        OPENSSL_cleanse(password.GetBuffer(password.GetLength()), static_cast<size_t>(password.GetLength()));
    if (hToken == nullptr) {
        const DWORD code = NerGetLastError();
        t_logonText = NerUtf8ToWide(why.c_str());
        NerSetLastError(code);
    }
    return hToken != nullptr;
}

bool Impersonate(const CStringW& sUser, const CStringW& sPassword, bool bInteractiveOnly, HANDLE& hToken,
                 DWORD& eErr, CStringW& sErr) {
    hToken = nullptr;
    if (sUser.IsEmpty()) {
        sErr = u"Impersonate: Empty user name";
        eErr = kNerErrKindGeneral;
        return false;
    }
    CStringW domain, account;
    NerSplitLogonName(sUser, domain, account);
    // The logon's own sentence where it has one (why PAM could not be asked), else the
    // system's text of the error.
    auto logonError = [&](DWORD& kind) {
        const DWORD code = NerGetLastError();
        CStringW text = NerGetErrorTextAndCode(code, kind);
        return t_logonText.IsEmpty() ? text : t_logonText;
    };
    if (!bInteractiveOnly) {
        if (CallLogonUser(account, domain, sPassword, LOGON32_LOGON_BATCH, hToken))
            return true;
        sErr = logonError(eErr);
    }
    if (!CallLogonUser(account, domain, sPassword, LOGON32_LOGON_INTERACTIVE, hToken)) {
        hToken = nullptr;
        sErr = u"LogonUser Interactive: ";
        sErr += logonError(eErr);
        return false;
    }
    if (bInteractiveOnly || !NerIsVistaOrLater())
        return true;
    HANDLE linked = nullptr;
    if (!CallGetLinkedToken(hToken, linked)) {
        DWORD err = NerGetLastError();
        if (err == ERROR_NO_SUCH_LOGON_SESSION)
            return true;
        sErr = u"GetTokenInformation: ";
        sErr += NerGetErrorTextAndCode(err, eErr);
        return false;
    }
    HANDLE duplicate = NerDuplicateToken(linked);
    if (duplicate != nullptr) {
        NerCloseToken(hToken);
        hToken = duplicate;
    } else {
        sErr = u"DuplicateTokenEx: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
    }
    NerCloseToken(linked);
    return true;
}

void NerSetLogonHooksForTesting(const NerLogonHooks* hooks) {
    g_hooks = hooks != nullptr ? *hooks : NerLogonHooks{nullptr, nullptr};
}

} // namespace NER
