#include "portable/system/ner-integrity-level.h"

#include <signal.h>

#include <cerrno>
#include <climits>

#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/users.h"

namespace NER {

namespace {

const char16_t* const kElevatedPrivileges[] = {
    u"SeCreateGlobalPrivilege",
    u"SeBackupPrivilege",
    u"SeCreatePagefilePrivilege",
    u"SeCreateSymbolicLinkPrivilege",
    u"SeDebugPrivilege",
    u"SeImpersonatePrivilege",
    u"SeIncreaseBasePriorityPrivilege",
    u"SeIncreaseQuotaPrivilege",
    u"SeLoadDriverPrivilege",
    u"SeManageVolumePrivilege",
    u"SeProfileSingleProcessPrivilege",
    u"SeRemoteShutdownPrivilege",
    u"SeRestorePrivilege",
    u"SeSecurityPrivilege",
    u"SeSystemEnvironmentPrivilege",
    u"SeSystemProfilePrivilege",
    u"SeSystemtimePrivilege",
    u"SeTakeOwnershipPrivilege",
};

} // namespace

bool NerGetProcessIntegrityLevel(DWORD processId, DWORD* pLevel, CStringW& sErr) {
    if (pLevel == nullptr) {
        sErr = u"NerGetProcessIntegrityLevel: bad arg";
        return false;
    }
    *pLevel = 0;
    // Signal 0 only asks whether the process exists; a process of another user answers EPERM.
    // Id 0 would name the caller's process group, not a process.
    if (processId == 0 || processId > static_cast<DWORD>(INT_MAX) ||
        (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)) {
        sErr = u"NerGetProcessIntegrityLevel: cannot open process: ";
        sErr += NerGetWin32ErrorText(ERROR_INVALID_PARAMETER);
        return false;
    }
    *pLevel = SECURITY_MANDATORY_MEDIUM_RID;
    return true;
}

HRESULT NerSetTokenPrivilege(HANDLE hToken, const char16_t* szPrivilege, DWORD attributes) {
    (void)attributes; // a Linux identity holds its capabilities without enabling them
    if (szPrivilege == nullptr)
        return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    CStringA name = NerWideToUtf8(szPrivilege);
    uint64_t luid = 0;
    if (!NerLookupPrivilegeValue(std::string_view(name.GetString(), static_cast<size_t>(name.GetLength())),
                                 luid) ||
        !NerAdjustTokenPrivileges(hToken, &luid, 1))
        return HRESULT_FROM_WIN32(NerGetLastError());
    return 0;
}

void NerRemoveElevatedPrivileges(HANDLE hToken) {
    for (const char16_t* name : kElevatedPrivileges)
        NerSetTokenPrivilege(hToken, name, SE_PRIVILEGE_REMOVED);
}

} // namespace NER
