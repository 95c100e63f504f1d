// Accounts, security identifiers, tokens, per-thread impersonation, capabilities and elevation
// on Linux, in the shape the system's account and privilege code expects.
//
// SIDs: a user is S-1-22-1-<uid> and a group S-1-22-2-<gid>, held as bytes in the Windows SID
// layout (revision 1, the count of sub-authorities, a 6-byte big-endian identifier authority,
// then each sub-authority as 4 little-endian bytes), so a SID blob compares and stores like a
// Windows one. Any other SID (S-1-5-32-544 for the administrators group) can be built, printed
// and parsed, but names no Linux account.
//
// Accounts come from the system's account database (getpwnam_r, getpwuid_r, getgrouplist,
// getgrnam_r, through NSS). Tests may point the layer at a passwd and a group file of their
// own instead; while such files are set, every look-up here reads them and nothing else.
//
// Tokens: a token is a handle to a record of one identity (uid, primary gid, supplementary
// groups, account name). Handles are checked on every use: a closed or made-up handle fails
// with ERROR_INVALID_HANDLE, it is never read. A logon with a password is checked by PAM (the
// service "korvelan"); a logon without one is an account look-up, for the service's own use
// (see NerLogonAccount).
//
// Impersonation is per thread: the raw setfsuid, setfsgid and setgroups system calls change
// only the calling thread's file-system identity (the glibc wrappers would change every
// thread). Only the file-system rights change: the process's uid, signals and limits stay. A
// thread that a thread starts while it impersonates inherits that identity but does not count
// as impersonating here, so start threads before impersonating or from a thread that does not.
//
// Threads: every function may be called from any thread; a token handle may be used by
// several threads, but must not be closed while another thread still uses it. Failures return
// false or null and set the calling thread's last error (platform/errors.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

// --- SIDs -------------------------------------------------------------------------------

using NerSidBytes = std::vector<uint8_t>;

constexpr uint64_t kNerUnixSidAuthority = 22;
constexpr uint32_t kNerUnixUserSidKind = 1;
constexpr uint32_t kNerUnixGroupSidKind = 2;
constexpr int kNerSidMaxSubAuthorities = 15;
constexpr uint64_t kNerNtSidAuthority = 5;
constexpr uint32_t kNerBuiltinDomainRid = 32;
constexpr uint32_t kNerAdministratorsAliasRid = 544;

// False (ERROR_INVALID_PARAMETER) for more than 15 sub-authorities or an authority beyond 48 bits.
bool NerBuildSid(uint64_t authority, const uint32_t* subAuthorities, int count, NerSidBytes& sid);
NerSidBytes NerSidOfUid(uint32_t uid);
NerSidBytes NerSidOfGid(uint32_t gid);
NerSidBytes NerAdministratorsSid();

// The length of the SID that starts at data, checked against the bytes available: revision 1,
// at most 15 sub-authorities, all of it inside the buffer. 0 when it is not a valid SID.
size_t NerSidLength(const void* data, size_t available);
inline bool NerSidIsValid(const void* data, size_t count) {
    return data != nullptr && count != 0 && NerSidLength(data, count) == count;
}

// "S-1-<authority>-<sub>...": the authority in decimal below 2^32, else as 0x and 12 hex
// digits. False (ERROR_INVALID_SID) when the bytes are not exactly one valid SID.
bool NerSidToText(const void* data, size_t count, std::string& text);
// The reverse, also with a lower-case "s"; numbers in decimal (or 0x hex for the authority)
// with no sign, blank or excess digit. False (ERROR_INVALID_SID) for anything else.
bool NerSidFromText(std::string_view text, NerSidBytes& sid);

enum class NerSidAccountKind { None, User, Group };
// Which Linux account a SID names, and its id; None for any other SID or invalid bytes.
NerSidAccountKind NerSidToUnixId(const void* data, size_t count, uint32_t& id);

// --- accounts ---------------------------------------------------------------------------

struct NerAccount {
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string fullName; // the first field of the comment (GECOS) field
    std::string home;
};

// False with ERROR_NONE_MAPPED when there is no such account, or the mapped errno of a failing
// database.
bool NerLookupUserByName(std::string_view name, NerAccount& account);
bool NerLookupUserByUid(uint32_t uid, NerAccount& account);
bool NerLookupGroupByName(std::string_view name, uint32_t& gid);
// The same answer, found or not, for up to a minute after the look-up it came from: for a program
// that asks for one group again and again (each new log of root's goes to the service's group),
// where a missing group walks every module of the system's database, loading the modules that
// are not loaded yet. A new answer once the minute is over, or for another name.
bool NerLookupGroupByNameRecent(std::string_view name, uint32_t& gid);
bool NerLookupGroupByGid(uint32_t gid, std::string& name);
// The account's groups, its primary group first.
bool NerLookupUserGroups(const NerAccount& account, std::vector<uint32_t>& groups);
// Every account of the database, in its order.
bool NerListAccounts(std::vector<NerAccount>& accounts);

// One account whose home folder exists: the stand-in for a user profile.
struct NerProfileEntry {
    std::string sidText;
    NerSidBytes sid;
    std::string home;
};
// The accounts whose home is an existing folder, in the database's order.
bool NerListProfiles(std::vector<NerProfileEntry>& profiles);

// The computer's name: the host name up to its first dot.
bool NerGetComputerName(std::string& name);

// Points every account look-up at these files (passwd and group format); null for both goes
// back to the system database. For tests; call it while no other thread looks accounts up.
void NerSetAccountFilesForTesting(const char* passwdFile, const char* groupFile);

// --- tokens -----------------------------------------------------------------------------

struct NerTokenInfo {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;
    std::string name; // empty when the uid has no account
};

// The token of an account found by name, without any password. Only for the program's own
// acting on behalf of an account it already knows to be the right one: the user of the desktop
// session it serves, or an account the administrator's settings name. Never for a name that
// comes with a password from outside (a peer, a form, a command line): that goes through
// NerLogonAccountWithPassword. A process without the right to change its file identity still
// cannot use the token for anything but queries. Null with ERROR_LOGON_FAILURE when no such
// account exists.
HANDLE NerLogonAccount(std::string_view name);

// The token of an account once PAM has accepted its password: pam_authenticate, then
// pam_acct_mgmt, under the PAM service "korvelan" (its file in /etc/pam.d or /usr/lib/pam.d;
// with KR_PLATFORM_ROOT set, in <root>/etc/pam.d only). An empty password is refused for an
// account that has none. Null on failure, with the last error and a sentence in why:
// ERROR_LOGON_FAILURE and the system's text for a wrong password, an unknown account or one
// PAM does not admit; ERROR_NOT_SUPPORTED and a sentence saying why when PAM cannot be asked
// (the process is not root, the service has no PAM file, or libpam.so.0, opened at the first
// check, cannot be loaded). The password is wiped from the copies made here.
HANDLE NerLogonAccountWithPassword(std::string_view name, std::string_view password, std::string& why);
// The token of an identity the kernel vouched for, such as a local socket's peer credentials
// (uid, primary gid and the supplementary groups as recorded at connect): the ids as given, not
// looked up, so a user's later group changes add nothing. The name is the uid's account, empty
// when it has none. Null with ERROR_INVALID_PARAMETER for the ids -1 (no identity).
HANDLE NerTokenOfIds(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups);
// The process's own identity: effective uid and gid and the groups the process started with.
HANDLE NerOpenProcessToken();
// The identity the calling thread impersonates; null with ERROR_NO_TOKEN when it does not.
HANDLE NerOpenThreadToken();
HANDLE NerDuplicateToken(HANDLE token);
bool NerGetTokenInfo(HANDLE token, NerTokenInfo& info);
bool NerIsTokenHandle(HANDLE token);
bool NerCloseToken(HANDLE token);

// The calling thread takes the token's file-system identity (an earlier impersonation of the
// thread is ended first). False with ERROR_PRIVILEGE_NOT_HELD when the process may not change
// to that identity; the thread then keeps the identity it had: the account it impersonated
// before, or its own.
bool NerImpersonateToken(HANDLE token);
// Back to the process's identity; true also when the thread did not impersonate.
bool NerRevertToSelf();
bool NerIsThreadImpersonating();
// The identity that decides the calling thread's file access now.
void NerGetThreadIdentity(NerTokenInfo& info);

// Impersonates for the life of the object and always reverts when it ends. Scopes do not nest:
// a second impersonation on the thread replaces the first, and the end of either reverts.
class CNerImpersonationScope {
public:
    explicit CNerImpersonationScope(HANDLE token) : m_bActive(NerImpersonateToken(token)) {}
    ~CNerImpersonationScope() {
        if (m_bActive)
            NerRevertToSelf();
    }
    CNerImpersonationScope(const CNerImpersonationScope&) = delete;
    CNerImpersonationScope& operator=(const CNerImpersonationScope&) = delete;
    bool IsActive() const { return m_bActive; }

private:
    bool m_bActive;
};

// Closes its token when it ends.
class CNerTokenHolder {
public:
    CNerTokenHolder() = default;
    explicit CNerTokenHolder(HANDLE token) : m_h(token) {}
    ~CNerTokenHolder() { Reset(); }
    CNerTokenHolder(const CNerTokenHolder&) = delete;
    CNerTokenHolder& operator=(const CNerTokenHolder&) = delete;
    void Reset(HANDLE token = nullptr) {
        if (m_h != nullptr)
            NerCloseToken(m_h);
        m_h = token;
    }
    HANDLE Get() const { return m_h; }
    HANDLE Detach() {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }

private:
    HANDLE m_h = nullptr;
};

// --- privileges, capabilities and elevation ---------------------------------------------

// The identifier of a privilege by its Windows name; ERROR_NO_SUCH_PRIVILEGE for a name the
// layer does not know.
bool NerLookupPrivilegeValue(std::string_view name, uint64_t& luid);
// Enables privileges on a token. A Linux identity uses what it holds without enabling it (the
// capabilities in its effective set are in force), so this checks the handle and the
// identifiers and changes nothing; what the identity lacks stays unavailable.
bool NerAdjustTokenPrivileges(HANDLE token, const uint64_t* luids, int count);

// The effective capability set from a /proc status text ("CapEff:" and hex digits).
bool NerParseEffectiveCapabilities(std::string_view statusText, uint64_t& caps);
// The calling thread's effective capabilities (/proc/thread-self/status).
bool NerReadEffectiveCapabilities(uint64_t& caps);
// An administrator: uid 0, or an effective set holding CAP_SYS_ADMIN and CAP_DAC_OVERRIDE.
bool NerIsAdministratorIdentity(uint32_t uid, uint64_t caps);
// Whether the identity deciding the calling thread's rights is an administrator: an
// impersonating thread answers for the impersonated uid.
bool NerIsCallerAdministrator();

// Runs program with args as the administrator through pkexec (started with an argument vector,
// never a shell). The program must be an absolute path: a bare name would be looked up in a
// PATH the caller does not control, and a name beginning with "-" would be read by pkexec as
// an option; anything else fails with ERROR_INVALID_PARAMETER. With wait set, waits and gives
// the program's exit code. False with ERROR_NOT_SUPPORTED when pkexec is not installed;
// errText is then a sentence saying so, or the system's text of another failure.
bool NerRunElevated(const std::string& program, const std::vector<std::string>& args, bool wait,
                    int* exitCode, std::string& errText);
// Uses this program in place of pkexec (tests); null goes back to looking pkexec up in PATH,
// an empty text means "not installed".
void NerSetElevationToolForTesting(const char* path);
