// Who the program runs as, and letting a thread act as another user.
//
// The names are those of the identity that decides the calling thread's rights: the process's
// effective user, or the user a thread impersonates. The domain-qualified form is the
// computer's name, a backslash and the user name. A token comes from Impersonate (the caller
// closes it with NerCloseToken) or from the platform's token calls; a thread that impersonates
// through NerImpersonateLoggedOnUser stays so until it calls NerRevertToSelf, also when the
// call reported a failure after the impersonation itself succeeded.
//
// Logging an account on checks its password through PAM (see NerLogonUser). The program's own
// acting for an account it already knows, without a password, is the platform's
// NerLogonAccount, and only for that. The logon and the linked-token query can be replaced for
// tests.
//
// Threads: stateless apart from the test hooks (set them while no other thread logs on);
// impersonation changes only the calling thread.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_LOGON_BATCH = 4;

bool NerQueryDomainUserName(CStringW& sName, CStringW& sErr);
bool NerQueryUserName(CStringW& sName, CStringW& sErr);
// Never fail: a failed query gives a marker text followed by the error text.
CStringW NerGetDomainUserName();
CStringW NerGetUserName();

bool NerImpersonateLoggedOnUser(HANDLE hToken, DWORD& eErr, CStringW& sErr);

// Splits "DOMAIN\account" at the first backslash; without one the domain is "." (this computer).
void NerSplitLogonName(const CStringW& sUser, CStringW& sDomain, CStringW& sAccount);

// The account's token, once PAM (the service "korvelan") has accepted the password; the logon
// type asks nothing else of PAM. An account of this computer (domain "." or the computer's
// name) is known by its name, any other by "DOMAIN\account" as directory services name it.
// False with ERROR_LOGON_FAILURE for a wrong password or an unknown or refused account, and
// with ERROR_NOT_SUPPORTED where PAM cannot be asked (the process is not root, or the service
// has no PAM file); Impersonate's error text then says which.
bool NerLogonUser(const CStringW& sAccount, const CStringW& sDomain, const CStringW& sPassword,
                  DWORD dwLogonType, HANDLE& hToken);

bool Impersonate(const CStringW& sUser, const CStringW& sPassword, bool bInteractiveOnly, HANDLE& hToken,
                 DWORD& eErr, CStringW& sErr);

// Test hooks: null members keep the real calls; null for the whole record restores them.
struct NerLogonHooks {
    bool (*logonUser)(const CStringW& sAccount, const CStringW& sDomain, const CStringW& sPassword,
                      DWORD dwLogonType, HANDLE& hToken);
    bool (*getLinkedToken)(HANDLE hToken, HANDLE& hLinked);
};
void NerSetLogonHooksForTesting(const NerLogonHooks* hooks);

} // namespace NER

using NER::Impersonate;
using NER::LOGON32_LOGON_BATCH;
using NER::LOGON32_LOGON_INTERACTIVE;
using NER::NerGetDomainUserName;
using NER::NerGetUserName;
using NER::NerImpersonateLoggedOnUser;
using NER::NerLogonUser;
using NER::NerQueryDomainUserName;
using NER::NerQueryUserName;
using NER::NerSplitLogonName;
