// Tokens, per-thread impersonation, privileges, capabilities and elevation (users.h).
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "platform/errors.h"
#include "platform/runlib.h"
#include "platform/spawn.h"
#include "platform/users.h"

namespace {

struct NerToken {
    NerTokenInfo info;
};

// Every live token, so that a stale or made-up handle is refused instead of read.
std::mutex g_tokenLock;
std::unordered_set<const void*>& LiveTokens() {
    static auto* s_live = new std::unordered_set<const void*>();
    return *s_live;
}

HANDLE NewToken(NerTokenInfo info) {
    auto* token = new NerToken{std::move(info)};
    std::lock_guard<std::mutex> lock(g_tokenLock);
    LiveTokens().insert(token);
    return token;
}

bool Fail(DWORD code) {
    NerSetLastError(code);
    return false;
}

// The calling thread's impersonation: the identity it took and the groups it had before.
struct ThreadImpersonation {
    bool active = false;
    NerTokenInfo info;
    std::vector<gid_t> savedGroups;
};
thread_local ThreadImpersonation t_imp;

// The raw calls: the glibc wrappers of setgroups and friends change every thread of the process.
long RawSetFsuid(uint32_t uid) {
    return syscall(SYS_setfsuid, static_cast<uid_t>(uid));
}
long RawSetFsgid(uint32_t gid) {
    return syscall(SYS_setfsgid, static_cast<gid_t>(gid));
}
// An id the kernel refuses leaves the value as it is and returns it: the way to read it.
uint32_t CurrentFsuid() {
    return static_cast<uint32_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
}
uint32_t CurrentFsgid() {
    return static_cast<uint32_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
}
bool RawSetGroups(const std::vector<gid_t>& groups) {
    return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

std::vector<gid_t> ThreadGroups() {
    int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) {
        n = getgroups(n, groups.data());
        groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return groups;
}

// Back to the process's ids; the uid first, which gives the thread its capabilities back for
// the group changes.
void RestoreIds(const std::vector<gid_t>& savedGroups) {
    RawSetFsuid(geteuid());
    RawSetFsgid(getegid());
    if (savedGroups != ThreadGroups())
        RawSetGroups(savedGroups);
}

// The thread's file-system identity becomes info's; on failure it is the process's again
// (savedGroups are the thread's groups as the process has them).
bool TakeIdentity(const NerTokenInfo& info, const std::vector<gid_t>& savedGroups) {
    // The process's own account keeps the groups the process has: a process that is not root
    // may not set its group list at all.
    if (info.uid == geteuid() && info.gid == getegid())
        return true;
    std::vector<gid_t> groups(info.groups.begin(), info.groups.end());
    if (!RawSetGroups(groups))
        return false;
    RawSetFsgid(info.gid);
    RawSetFsuid(info.uid);
    if (CurrentFsgid() != info.gid || CurrentFsuid() != info.uid) {
        RestoreIds(savedGroups);
        return false;
    }
    return true;
}

NerTokenInfo ProcessIdentity() {
    NerTokenInfo info;
    info.uid = geteuid();
    info.gid = getegid();
    std::vector<gid_t> groups = t_imp.active ? t_imp.savedGroups : ThreadGroups();
    info.groups.assign(1, info.gid);
    for (gid_t g : groups) {
        if (g != info.gid)
            info.groups.push_back(g);
    }
    NerAccount account;
    if (NerLookupUserByUid(info.uid, account))
        info.name = account.name;
    return info;
}

// --- password checks through PAM -------------------------------------------------------------

constexpr const char* kPamService = "korvelan";

// PAM modules may use the C library's non-reentrant account look-ups: one check at a time.
std::mutex g_pamLock;

// libpam's calls, taken at the first password check: only the runner's set-up checks one, and
// libpam, with libaudit and libcap-ng behind it, would otherwise be loaded by every program.
struct PamCalls {
    decltype(&::pam_start_confdir) start_confdir = nullptr;
    decltype(&::pam_authenticate) authenticate = nullptr;
    decltype(&::pam_acct_mgmt) acct_mgmt = nullptr;
    decltype(&::pam_end) end = nullptr;
};

struct PamLib {
    PamCalls calls;
    std::string error;
};

const PamLib& ThePam() {
    static const PamLib lib = [] {
        PamLib l;
        NerRunLib so("libpam.so.0");
        so.Take(l.calls.start_confdir, "pam_start_confdir");
        so.Take(l.calls.authenticate, "pam_authenticate");
        so.Take(l.calls.acct_mgmt, "pam_acct_mgmt");
        so.Take(l.calls.end, "pam_end");
        if (!so.Ok())
            l.error = so.Error();
        return l;
    }();
    return lib;
}

// The folder PAM reads the service's file from: the test root's own etc/pam.d, or the system's
// (null for pam_start). Empty in folder when the system has no file for the service.
bool PamConfiguration(std::string& folder, std::string& file) {
    const char* root = std::getenv("KR_PLATFORM_ROOT");
    std::vector<std::string> folders;
    if (root && *root)
        folders.push_back(std::string(root) + "/etc/pam.d");
    else
        folders = {"/etc/pam.d", "/usr/lib/pam.d"};
    for (const std::string& f : folders) {
        struct stat st {};
        file = f + "/" + kPamService;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            folder = root && *root ? f : std::string();
            return true;
        }
    }
    file = folders.front() + "/" + kPamService;
    return false;
}

// Answers PAM's questions: the password for a prompt that hides what is typed; nothing can
// answer a visible prompt (the user name was given at the start), and messages are dropped.
int PamConverse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    const std::string& password = *static_cast<const std::string*>(data);
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (answers == nullptr)
        return PAM_BUF_ERR;
    auto drop = [&](int rc) {
        for (int i = 0; i < count; ++i) {
            if (answers[i].resp != nullptr) {
                OPENSSL_cleanse(answers[i].resp, std::strlen(answers[i].resp));
                std::free(answers[i].resp);
            }
        }
        std::free(answers);
        return rc;
    };
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            answers[i].resp = strndup(password.data(), password.size());
            if (answers[i].resp == nullptr)
                return drop(PAM_BUF_ERR);
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break;
        default:
            return drop(PAM_CONV_ERR);
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

HANDLE TokenOfAccount(const NerAccount& account) {
    NerTokenInfo info;
    info.uid = account.uid;
    info.gid = account.gid;
    info.name = account.name;
    std::vector<uint32_t> groups;
    if (!NerLookupUserGroups(account, groups))
        return nullptr;
    info.groups = std::move(groups);
    return NewToken(std::move(info));
}

std::mutex g_elevationLock;
bool g_bElevationToolSet = false;
std::string g_elevationTool;

std::string FindPkexec() {
    std::string path;
    return NerFindProgram("pkexec", path) ? path : std::string();
}

} // namespace

// --- tokens -----------------------------------------------------------------------------

HANDLE NerLogonAccount(std::string_view name) {
    NerAccount account;
    if (!NerLookupUserByName(name, account)) {
        if (NerGetLastError() == ERROR_NONE_MAPPED)
            NerSetLastError(ERROR_LOGON_FAILURE);
        return nullptr;
    }
    return TokenOfAccount(account);
}

HANDLE NerLogonAccountWithPassword(std::string_view name, std::string_view password, std::string& why) {
    why.clear();
    const std::string user(name);
    auto fail = [&](DWORD code, std::string text) -> HANDLE {
        why = std::move(text);
        NerSetLastError(code);
        return nullptr;
    };
    if (user.empty() || user.find('\0') != std::string::npos || password.find('\0') != std::string_view::npos)
        return fail(ERROR_LOGON_FAILURE, NerSystemErrorText(ERROR_LOGON_FAILURE));
    // Only root may have PAM check another account's password (pam_unix reads the shadow file);
    // any other process would be told "wrong password" for a password that may be right.
    if (::geteuid() != 0)
        return fail(ERROR_NOT_SUPPORTED, "Cannot check the password of the account '" + user +
                                             "': only a program running as root can have PAM check it "
                                             "(error 50)");
    std::string folder, file;
    if (!PamConfiguration(folder, file))
        return fail(ERROR_NOT_SUPPORTED, "Cannot check the password of the account '" + user +
                                             "': PAM has no configuration for the service \"" + kPamService +
                                             "\" (" + file + " is missing) (error 50)");
    const PamLib& pamLib = ThePam();
    if (!pamLib.error.empty())
        return fail(ERROR_NOT_SUPPORTED, "Cannot check the password of the account '" + user +
                                             "': " + pamLib.error + " (error 50)");
    NerAccount account;
    if (!NerLookupUserByName(user, account)) {
        if (NerGetLastError() != ERROR_NONE_MAPPED)
            return fail(NerGetLastError(), NerSystemErrorText(NerGetLastError()));
        return fail(ERROR_LOGON_FAILURE, NerSystemErrorText(ERROR_LOGON_FAILURE));
    }
    const PamCalls& pamCalls = pamLib.calls;
    std::string secret(password);
    int rc;
    {
        std::lock_guard<std::mutex> lock(g_pamLock);
        pam_conv conversation{&PamConverse, &secret};
        pam_handle_t* pam = nullptr;
        rc = pamCalls.start_confdir(kPamService, user.c_str(), &conversation,
                                    folder.empty() ? nullptr : folder.c_str(), &pam);
        if (rc == PAM_SUCCESS) {
            // An account without a password does not log on by an empty one.
            rc = pamCalls.authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
            if (rc == PAM_SUCCESS)
                rc = pamCalls.acct_mgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
            pamCalls.end(pam, rc);
        } else if (pam != nullptr) {
            pamCalls.end(pam, rc);
        }
    }
    OPENSSL_cleanse(secret.data(), secret.size());
    if (rc != PAM_SUCCESS)
        return fail(ERROR_LOGON_FAILURE, NerSystemErrorText(ERROR_LOGON_FAILURE));
    return TokenOfAccount(account);
}

HANDLE NerTokenOfIds(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups) {
    if (uid == static_cast<uint32_t>(-1) || gid == static_cast<uint32_t>(-1)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    NerTokenInfo info;
    info.uid = uid;
    info.gid = gid;
    info.groups = groups;
    NerAccount account;
    if (NerLookupUserByUid(uid, account))
        info.name = account.name;
    return NewToken(std::move(info));
}

HANDLE NerOpenProcessToken() {
    return NewToken(ProcessIdentity());
}

HANDLE NerOpenThreadToken() {
    if (!t_imp.active) {
        NerSetLastError(ERROR_NO_TOKEN);
        return nullptr;
    }
    return NewToken(t_imp.info);
}

HANDLE NerDuplicateToken(HANDLE token) {
    NerTokenInfo info;
    if (!NerGetTokenInfo(token, info))
        return nullptr;
    return NewToken(std::move(info));
}

bool NerGetTokenInfo(HANDLE token, NerTokenInfo& info) {
    std::lock_guard<std::mutex> lock(g_tokenLock);
    if (token == nullptr || LiveTokens().count(token) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    info = static_cast<const NerToken*>(token)->info;
    return true;
}

bool NerIsTokenHandle(HANDLE token) {
    std::lock_guard<std::mutex> lock(g_tokenLock);
    return token != nullptr && LiveTokens().count(token) != 0;
}

bool NerCloseToken(HANDLE token) {
    {
        std::lock_guard<std::mutex> lock(g_tokenLock);
        if (token == nullptr || LiveTokens().erase(token) == 0)
            return Fail(ERROR_INVALID_HANDLE);
    }
    delete static_cast<NerToken*>(token);
    return true;
}

// --- impersonation ----------------------------------------------------------------------

bool NerImpersonateToken(HANDLE token) {
    NerTokenInfo info;
    if (!NerGetTokenInfo(token, info))
        return false;
    // A thread that fails to switch from one account to another stays the account it was: it
    // must never end up as the process's own (root, in a service) while its caller believes it
    // still acts for the first account.
    ThreadImpersonation before = t_imp;
    if (t_imp.active)
        NerRevertToSelf();
    std::vector<gid_t> saved = ThreadGroups();
    if (!TakeIdentity(info, saved)) {
        if (before.active && TakeIdentity(before.info, saved))
            t_imp = std::move(before);
        return Fail(ERROR_PRIVILEGE_NOT_HELD);
    }
    t_imp.active = true;
    t_imp.info = std::move(info);
    t_imp.savedGroups = std::move(saved);
    return true;
}

bool NerRevertToSelf() {
    if (!t_imp.active)
        return true;
    RestoreIds(t_imp.savedGroups);
    t_imp = ThreadImpersonation();
    return true;
}

bool NerIsThreadImpersonating() {
    return t_imp.active;
}

void NerGetThreadIdentity(NerTokenInfo& info) {
    info = t_imp.active ? t_imp.info : ProcessIdentity();
}

// --- privileges and capabilities --------------------------------------------------------

namespace {

// The privileges the system asks for, with the identifiers Windows gives them.
struct PrivilegeName {
    const char* name;
    uint64_t luid;
};
constexpr PrivilegeName kPrivileges[] = {
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},
    {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14},
    {"SeCreatePagefilePrivilege", 15},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeSystemEnvironmentPrivilege", 22},
    {"SeRemoteShutdownPrivilege", 24},
    {"SeManageVolumePrivilege", 28},
    {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},
    {"SeCreateSymbolicLinkPrivilege", 35},
};

constexpr int kCapDacOverride = 1;
constexpr int kCapSysAdmin = 21;

} // namespace

bool NerLookupPrivilegeValue(std::string_view name, uint64_t& luid) {
    for (const PrivilegeName& p : kPrivileges) {
        if (name == p.name) {
            luid = p.luid;
            return true;
        }
    }
    return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

bool NerAdjustTokenPrivileges(HANDLE token, const uint64_t* luids, int count) {
    if (!NerIsTokenHandle(token))
        return Fail(ERROR_INVALID_HANDLE);
    if (count < 0 || (count > 0 && luids == nullptr))
        return Fail(ERROR_INVALID_PARAMETER);
    for (int i = 0; i < count; ++i) {
        bool known = false;
        for (const PrivilegeName& p : kPrivileges)
            known = known || p.luid == luids[i];
        if (!known)
            return Fail(ERROR_NO_SUCH_PRIVILEGE);
    }
    return true;
}

bool NerParseEffectiveCapabilities(std::string_view statusText, uint64_t& caps) {
    size_t pos = 0;
    while (pos < statusText.size()) {
        size_t end = statusText.find('\n', pos);
        std::string_view line =
            statusText.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (line.substr(0, 7) == "CapEff:") {
            line.remove_prefix(7);
            while (!line.empty() && (line[0] == '\t' || line[0] == ' '))
                line.remove_prefix(1);
            if (line.empty() || line.size() > 16)
                return Fail(ERROR_INVALID_PARAMETER);
            uint64_t value = 0;
            for (char c : line) {
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else
                    return Fail(ERROR_INVALID_PARAMETER);
                value = (value << 4) | static_cast<uint64_t>(digit);
            }
            caps = value;
            return true;
        }
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return Fail(ERROR_NOT_FOUND);
}

bool NerReadEffectiveCapabilities(uint64_t& caps) {
    // Capabilities belong to each thread, and an impersonating thread has given up some.
    std::ifstream in("/proc/thread-self/status");
    if (!in)
        in.open("/proc/self/status");
    if (!in)
        return Fail(ERROR_NOT_SUPPORTED);
    std::stringstream ss;
    ss << in.rdbuf();
    return NerParseEffectiveCapabilities(ss.str(), caps);
}

bool NerIsAdministratorIdentity(uint32_t uid, uint64_t caps) {
    const uint64_t needed = (uint64_t{1} << kCapSysAdmin) | (uint64_t{1} << kCapDacOverride);
    return uid == 0 || (caps & needed) == needed;
}

bool NerIsCallerAdministrator() {
    if (t_imp.active)
        return NerIsAdministratorIdentity(t_imp.info.uid, 0);
    uint64_t caps = 0;
    if (!NerReadEffectiveCapabilities(caps))
        caps = 0;
    return NerIsAdministratorIdentity(geteuid(), caps);
}

// --- elevation --------------------------------------------------------------------------

void NerSetElevationToolForTesting(const char* path) {
    std::lock_guard<std::mutex> lock(g_elevationLock);
    g_bElevationToolSet = path != nullptr;
    g_elevationTool = path ? path : "";
}

bool NerRunElevated(const std::string& program, const std::vector<std::string>& args, bool wait,
                    int* exitCode, std::string& errText) {
    std::string tool;
    {
        std::lock_guard<std::mutex> lock(g_elevationLock);
        tool = g_bElevationToolSet ? g_elevationTool : FindPkexec();
    }
    if (tool.empty()) {
        errText = "Cannot run a program as administrator: pkexec is not installed (error 50)";
        return Fail(ERROR_NOT_SUPPORTED);
    }
    if (program.empty() || program[0] != '/' || program.find('\0') != std::string::npos) {
        errText = "Cannot run '" + program.substr(0, program.find('\0')) +
                  "' as administrator: the program must be given as an absolute path (error 87)";
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::vector<std::string> argv{tool, program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Not waited for, the program is started detached, so no zombie stays behind.
    pid_t pid = -1;
    int err = NerSpawnProgram(argv, NerChildStdio{}, !wait, pid);
    int status = 0;
    if (err == 0 && wait)
        err = NerWaitForChild(pid, status);
    if (err != 0) {
        NerSetLastErrno(err);
        errText = NerSystemErrorText(NerGetLastError(), err);
        return false;
    }
    if (wait && exitCode != nullptr)
        *exitCode = NerChildExitCode(status);
    return true;
}
