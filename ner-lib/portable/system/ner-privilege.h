// The privileges the system relies on, and two questions about the calling user: is it an
// administrator, and which account to grant access to when a file gets a lower integrity label.
//
// On Linux a privilege is a capability, and the capabilities an identity holds are in force
// without being enabled: enabling checks the token and the names and changes nothing, and what
// an account lacks stays unavailable (the operations that need it fail with their own errors).
// An administrator is uid 0 or holds the administrator capabilities; Linux has no linked
// (filtered) tokens, so the linked check always finds none.
//
// NerEnableProcessPrivileges runs its attempt once per process and keeps the result: every
// later call returns that same result with its error kind and text, so a failed first attempt
// is never later reported as a success.
//
// Threads: any thread may call. NerEnableProcessPrivileges takes its own lock (later callers
// wait for the first attempt); NerIsUserAdmin answers for the calling thread's identity, so on
// an impersonating thread for the impersonated user. SIDs and TokenUser records are handed out
// in NerLocalAlloc memory that the caller frees (CNerLocalMem).
#pragma once

#include <vector>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

struct SID_AND_ATTRIBUTES {
    void* Sid;
    DWORD Attributes;
};
// The record of a token's user: the SID it points to follows it in the same block.
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

// The bytes of the SID that a pointer from these functions points to.
DWORD NerGetLengthSid(const void* sid);

bool NerEnableTokenPrivileges(HANDLE hToken, DWORD& eErr, CStringW& sErr);
bool NerEnableProcessPrivileges(DWORD& eErr, CStringW& sErr);

// True when the check could be made; *pbMember tells membership.
bool NerIsUserAdmin(bool* pbMember, bool bCheckLinked);
bool NerGetTokenUser(HANDLE hToken, TOKEN_USER** ppUser);
bool NerGetProcessUserSid(TOKEN_USER** ppUser);
// A copy of the process user's SID, only when the caller is an administrator.
bool NerGetAdminUserSid(void** ppSid);
// The SID of the text, or without a text the administrator's own SID; *ppSid stays null when
// there is none.
void NerGetGrantSid(void** ppSid, const char16_t* sidText);

// The linked (full) token behind a filtered one. Linux has none: always false with
// ERROR_NO_SUCH_LOGON_SESSION.
bool NerGetLinkedToken(HANDLE hToken, HANDLE& hLinked);

// Runs program (an absolute path, else error 87) with its arguments as the administrator
// (through pkexec); with bWait set waits and gives its exit code. Error 50 when the system
// cannot elevate.
bool NerRunAsAdministrator(const CStringW& program, const std::vector<CStringW>& args, bool bWait,
                           int* pExitCode, DWORD& eErr, CStringW& sErr);

// Tests: the opener of the process token (null: the real one), and forgetting the once-per-
// process attempt.
using NerProcessTokenOpener = HANDLE (*)();
void NerSetProcessTokenOpenerForTesting(NerProcessTokenOpener opener);
void NerResetProcessPrivilegesForTesting();

} // namespace NER

using NER::NerEnableProcessPrivileges;
using NER::NerEnableTokenPrivileges;
using NER::NerGetAdminUserSid;
using NER::NerGetGrantSid;
using NER::NerGetLengthSid;
using NER::NerGetLinkedToken;
using NER::NerGetProcessUserSid;
using NER::NerGetTokenUser;
using NER::NerIsUserAdmin;
using NER::NerRunAsAdministrator;
using NER::SID_AND_ATTRIBUTES;
using NER::TOKEN_USER;
