// The integrity level of a process, and the privileges a token copy gives up before a program
// runs with it at the desktop's level.
//
// Linux has no mandatory integrity levels: every process that exists reads as medium, the level
// of a desktop user's programs. Privileges are capabilities there (see ner-privilege.h): setting
// a privilege's attributes checks the token and the name and changes nothing, so removing the
// elevated privileges takes nothing away that the identity would otherwise use.
//
// Threads: no state; any thread may call.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

constexpr DWORD SECURITY_MANDATORY_LOW_RID = 0x1000;
constexpr DWORD SECURITY_MANDATORY_MEDIUM_RID = 0x2000;
constexpr DWORD SECURITY_MANDATORY_HIGH_RID = 0x3000;
constexpr DWORD SECURITY_MANDATORY_SYSTEM_RID = 0x4000;

constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;

// The level of the process with that id; a process that does not exist fails with
// "NerGetProcessIntegrityLevel: cannot open process: " and the text of error 87.
bool NerGetProcessIntegrityLevel(DWORD processId, DWORD* pLevel, CStringW& sErr);
// 0, or the HRESULT form of the last error (1313 for a name that is no privilege).
HRESULT NerSetTokenPrivilege(HANDLE hToken, const char16_t* szPrivilege, DWORD attributes);
// Removes the eighteen privileges an elevated token holds beyond a desktop user's; one that
// fails does not stop the others.
void NerRemoveElevatedPrivileges(HANDLE hToken);

} // namespace NER

using NER::NerGetProcessIntegrityLevel;
using NER::NerRemoveElevatedPrivileges;
using NER::NerSetTokenPrivilege;
using NER::SE_PRIVILEGE_ENABLED;
using NER::SE_PRIVILEGE_REMOVED;
using NER::SECURITY_MANDATORY_HIGH_RID;
using NER::SECURITY_MANDATORY_LOW_RID;
using NER::SECURITY_MANDATORY_MEDIUM_RID;
using NER::SECURITY_MANDATORY_SYSTEM_RID;
