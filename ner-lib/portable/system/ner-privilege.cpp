#include "portable/system/ner-privilege.h"

#include <atomic>
#include <cstring>

#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-sysver.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/users.h"

namespace NER {

namespace {

struct PrivilegeEntry {
    const char* lookupName;
    const char16_t* prefix;
};

// The enabled set, in the order it is asked for.
const PrivilegeEntry kPrivilegeSet[] = {
    {"SeTakeOwnershipPrivilege", u"LookupPrivilegeValue(SeTakeOwnershipPrivilege) failed: "},
    {"SeRestorePrivilege", u"LookupPrivilegeValue(SeRestorePrivilege) failed: "},
    {"SeBackupPrivilege", u"LookupPrivilegeValue(SeBackupPrivilege) failed: "},
    {"SeSecurityPrivilege", u"LookupPrivilegeValue(SeSecurityPrivilege) failed: "},
    {"SeImpersonatePrivilege", u"LookupPrivilegeValue(SeImpersonatePrivilege) failed: "},
    {"SeShutdownPrivilege", u"LookupPrivilegeValue(SeShutdownPrivilege) failed: "},
    {"SeCreateSymbolicLinkPrivilege", u"LookupPrivilegeValue(SeCreateSymbolicLinkPrivilege) failed: "},
};

// The first attempt of NerEnableProcessPrivileges and what it gave.
struct ProcessPrivileges {
    CNerCriticalSection lock;
    bool bDone = false;
    bool bResult = false;
    DWORD eErr = 0;
    CStringW sErr;
};
ProcessPrivileges& ProcessState() {
    static ProcessPrivileges s_state;
    return s_state;
}

std::atomic<NerProcessTokenOpener> g_opener{nullptr};

HANDLE OpenProcessTokenNow() {
    NerProcessTokenOpener opener = g_opener.load();
    return opener != nullptr ? opener() : NerOpenProcessToken();
}

// A SID copied into a block of its own.
void* CopySidBlock(const void* sid, size_t length) {
    void* block = NerLocalAlloc(length);
    if (block != nullptr)
        std::memcpy(block, sid, length);
    return block;
}

} // namespace

DWORD NerGetLengthSid(const void* sid) {
    if (sid == nullptr)
        return 0;
    const BYTE* p = static_cast<const BYTE*>(sid);
    return static_cast<DWORD>(NerSidLength(p, 8 + 4 * static_cast<size_t>(p[1])));
}

bool NerEnableTokenPrivileges(HANDLE hToken, DWORD& eErr, CStringW& sErr) {
    if (hToken == nullptr || hToken == INVALID_HANDLE_VALUE) {
        sErr = u"Invalid Handle";
        eErr = kNerErrKindGeneral;
        return false;
    }
    uint64_t luids[7];
    for (int i = 0; i < 7; ++i) {
        // Linux is never a Windows older than Vista, yet the older set is kept for its sake.
        const char* name =
            (i == 6 && !NerIsVistaOrLater()) ? "SeBackupPrivilege" : kPrivilegeSet[i].lookupName;
        if (!NerLookupPrivilegeValue(name, luids[i])) {
            sErr = kPrivilegeSet[i].prefix;
            sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
            return false;
        }
    }
    if (!NerAdjustTokenPrivileges(hToken, luids, 7)) {
        sErr = u"AdjustTokenPrivileges failed: ";
        sErr += NerGetErrorTextAndCode(NerGetLastError(), eErr);
        return false;
    }
    return true;
}

bool NerEnableProcessPrivileges(DWORD& eErr, CStringW& sErr) {
    ProcessPrivileges& state = ProcessState();
    CNerLockGuard guard(&state.lock);
    if (!state.bDone) {
        state.bDone = true;
        HANDLE token = OpenProcessTokenNow();
        if (token == nullptr) {
            state.sErr = u"OpenProcessToken failed: ";
            state.sErr += NerGetErrorTextAndCode(NerGetLastError(), state.eErr);
            state.bResult = false;
        } else {
            state.bResult = NerEnableTokenPrivileges(token, state.eErr, state.sErr);
            NerCloseToken(token);
        }
    }
    if (!state.bResult) {
        eErr = state.eErr;
        sErr = state.sErr;
    }
    return state.bResult;
}

bool NerIsUserAdmin(bool* pbMember, bool bCheckLinked) {
    if (pbMember == nullptr)
        return false;
    // Membership of the administrators group stands for what the caller's identity may do.
    *pbMember = NerIsCallerAdministrator();
    if (*pbMember || !bCheckLinked || !NerIsVistaOrLater())
        return true;
    CNerTokenHolder process(NerOpenProcessToken());
    if (process.Get() == nullptr)
        return false;
    HANDLE linked = nullptr;
    if (!NerGetLinkedToken(process.Get(), linked)) {
        DWORD err = NerGetLastError();
        return err == ERROR_NO_SUCH_LOGON_SESSION || err == ERROR_PRIVILEGE_NOT_HELD;
    }
    CNerTokenHolder linkedHolder(linked);
    NerTokenInfo info;
    if (!NerGetTokenInfo(linked, info))
        return false;
    *pbMember = NerIsAdministratorIdentity(info.uid, 0);
    return true;
}

bool NerGetTokenUser(HANDLE hToken, TOKEN_USER** ppUser) {
    if (ppUser == nullptr)
        return false;
    NerTokenInfo info;
    if (!NerGetTokenInfo(hToken, info))
        return false;
    NerSidBytes sid = NerSidOfUid(info.uid);
    auto* record = static_cast<TOKEN_USER*>(NerLocalAlloc(sizeof(TOKEN_USER) + sid.size()));
    if (record == nullptr)
        return false;
    BYTE* sidBytes = reinterpret_cast<BYTE*>(record + 1);
    std::memcpy(sidBytes, sid.data(), sid.size());
    record->User.Sid = sidBytes;
    record->User.Attributes = 0;
    *ppUser = record;
    return true;
}

bool NerGetProcessUserSid(TOKEN_USER** ppUser) {
    CNerTokenHolder token(NerOpenProcessToken());
    if (token.Get() == nullptr)
        return false;
    return NerGetTokenUser(token.Get(), ppUser);
}

bool NerGetAdminUserSid(void** ppSid) {
    bool member = false;
    if (ppSid == nullptr || !NerIsUserAdmin(&member, false) || !member)
        return false;
    TOKEN_USER* user = nullptr;
    if (!NerGetProcessUserSid(&user))
        return false;
    CNerLocalMem holder;
    holder.Attach(user);
    DWORD length = NerGetLengthSid(user->User.Sid);
    if (user->User.Sid == nullptr || length == 0)
        return false;
    void* copy = CopySidBlock(user->User.Sid, length);
    if (copy == nullptr)
        return false;
    *ppSid = copy;
    return true;
}

void NerGetGrantSid(void** ppSid, const char16_t* sidText) {
    if (ppSid == nullptr || !NerIsVistaOrLater())
        return;
    if (sidText != nullptr) {
        CStringA text = NerWideToUtf8(sidText);
        NerSidBytes sid;
        if (NerSidFromText(std::string_view(text.GetString(), static_cast<size_t>(text.GetLength())), sid))
            *ppSid = CopySidBlock(sid.data(), sid.size());
        return;
    }
    NerGetAdminUserSid(ppSid);
}

bool NerGetLinkedToken(HANDLE hToken, HANDLE& hLinked) {
    hLinked = nullptr;
    if (!NerIsTokenHandle(hToken)) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    NerSetLastError(ERROR_NO_SUCH_LOGON_SESSION);
    return false;
}

bool NerRunAsAdministrator(const CStringW& program, const std::vector<CStringW>& args, bool bWait,
                           int* pExitCode, DWORD& eErr, CStringW& sErr) {
    CStringA nativeProgram = NerPathToNative(program);
    std::vector<std::string> nativeArgs;
    for (const CStringW& a : args) {
        CStringA bytes = NerWideToUtf8(a);
        nativeArgs.emplace_back(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
    }
    std::string errText;
    if (NerRunElevated(std::string(nativeProgram.GetString(), static_cast<size_t>(nativeProgram.GetLength())),
                       nativeArgs, bWait, pExitCode, errText))
        return true;
    eErr = NerWin32ErrorKind(NerGetLastError());
    sErr = NerUtf8ToWide(errText.c_str());
    return false;
}

void NerSetProcessTokenOpenerForTesting(NerProcessTokenOpener opener) {
    g_opener.store(opener);
}

void NerResetProcessPrivilegesForTesting() {
    ProcessPrivileges& state = ProcessState();
    CNerLockGuard guard(&state.lock);
    state.bDone = false;
    state.bResult = false;
    state.eErr = 0;
    state.sErr = CStringW();
}

} // namespace NER
