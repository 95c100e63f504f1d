#include "windows/system/NerDesktopStart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "windows/system/NerFile.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-integrity-level.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-privilege.h"
#include "portable/system/ner-textconv.h"
#include "platform/cmdline.h"
#include "platform/errors.h"
#include "platform/spawn.h"
#include "platform/users.h"

extern char** environ;

namespace NER {

namespace {

constexpr int kMaxCommandLine = 32767; // the longest command line Windows takes

std::mutex g_testLock;
bool g_bTestFacts = false;
std::string g_sudoUid, g_pkexecUid, g_runtimeDir;
bool g_hasSudoUid = false, g_hasPkexecUid = false, g_hasRuntimeDir = false;
int g_elevated = -1;

CStringW Wide(const std::string& s) {
    return NerUtf8ToWide(s.c_str());
}

std::string Native(const CStringW& s) {
    CStringA bytes = NerPathToNative(s);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

// Every failure of the start is of the general kind; its text says what went wrong.
bool Fail(const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    sErr = text;
    return false;
}

// A plain decimal uid: digits only, no sign or blank, below the "no id" value.
bool ParseUid(const char* text, uint32_t& uid) {
    size_t n = std::strlen(text);
    if (n == 0 || n > 10)
        return false;
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (value >= 0xFFFFFFFFu)
        return false;
    uid = static_cast<uint32_t>(value);
    return true;
}

void CurrentFacts(NerDesktopSessionFacts& facts, std::string& sudo, std::string& pkexec, std::string& runtime,
                  bool& elevated) {
    std::lock_guard<std::mutex> lock(g_testLock);
    elevated = g_elevated >= 0 ? g_elevated != 0 : ::geteuid() == 0;
    if (g_bTestFacts) {
        sudo = g_sudoUid;
        pkexec = g_pkexecUid;
        runtime = g_runtimeDir;
        facts.sudoUid = g_hasSudoUid ? sudo.c_str() : nullptr;
        facts.pkexecUid = g_hasPkexecUid ? pkexec.c_str() : nullptr;
        facts.runtimeDir = g_hasRuntimeDir ? runtime.c_str() : nullptr;
        return;
    }
    facts.sudoUid = std::getenv("SUDO_UID");
    facts.pkexecUid = std::getenv("PKEXEC_UID");
    facts.runtimeDir = std::getenv("XDG_RUNTIME_DIR");
}

// This process's environment with the account's own home and names.
std::vector<std::string> EnvironmentFor(const NerDesktopUser& user) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "USER=", 5) != 0 &&
            std::strncmp(*e, "LOGNAME=", 8) != 0)
            env.emplace_back(*e);
    }
    env.push_back("HOME=" + user.home);
    env.push_back("USER=" + user.name);
    env.push_back("LOGNAME=" + user.name);
    return env;
}

} // namespace

bool NerFindDesktopUser(const NerDesktopSessionFacts& facts, NerDesktopUser& user, CStringW& sErr) {
    const struct {
        const char* name;
        const char* value;
    } sources[] = {{"SUDO_UID", facts.sudoUid}, {"PKEXEC_UID", facts.pkexecUid}};
    bool found = false;
    uint32_t uid = 0;
    for (const auto& source : sources) {
        if (source.value == nullptr || *source.value == '\0')
            continue;
        if (!ParseUid(source.value, uid)) {
            sErr.Format(u"CreateProcessWithExplorerIntegrityLevel: %s \"%s\" is not a user id: %s",
                        Wide(source.name), Wide(source.value), NerGetWin32ErrorText(ERROR_INVALID_PARAMETER));
            return false;
        }
        found = true;
        break;
    }
    if (!found && facts.runtimeDir != nullptr && *facts.runtimeDir != '\0') {
        struct stat st {};
        if (facts.runtimeDir[0] != '/') {
            sErr.Format(u"CreateProcessWithExplorerIntegrityLevel: XDG_RUNTIME_DIR \"%s\" is not an absolute "
                        u"path: %s",
                        Wide(facts.runtimeDir), NerGetWin32ErrorText(ERROR_INVALID_PARAMETER));
            return false;
        }
        int err = ::stat(facts.runtimeDir, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
        if (err != 0) {
            NerSetLastErrno(err, NerErrnoObject::Folder);
            sErr.Format(u"CreateProcessWithExplorerIntegrityLevel: cannot read XDG_RUNTIME_DIR \"%s\": %s",
                        Wide(facts.runtimeDir), NerGetLastErrorText());
            return false;
        }
        uid = st.st_uid;
        found = true;
    }
    if (!found) {
        sErr.Format(
            u"CreateProcessWithExplorerIntegrityLevel: cannot find Explorer: no desktop session user is "
            u"known (none of SUDO_UID, PKEXEC_UID and XDG_RUNTIME_DIR is set): %s",
            NerGetWin32ErrorText(ERROR_NOT_SUPPORTED));
        return false;
    }
    NerAccount account;
    std::vector<uint32_t> groups;
    if (!NerLookupUserByUid(uid, account) || !NerLookupUserGroups(account, groups)) {
        sErr.Format(u"CreateProcessWithExplorerIntegrityLevel: cannot find the desktop user %u: %s", uid,
                    NerGetLastErrorText());
        return false;
    }
    user.uid = account.uid;
    user.gid = account.gid;
    user.groups = groups;
    user.name = account.name;
    user.home = account.home;
    return true;
}

bool NerCreateProcessWithExplorerIntegrityLevel(const CStringW& sExePath, const CStringW& sCmdLine,
                                                DWORD& eErr, CStringW& sErr) {
    NerMainLog().Printf(u"NerCreateProcessWithExplorerIntegrityLevel: sExePathWin=%s sCmdLine=%s\n",
                        NerToWindowsPathCopy(sExePath), NerMaskSecretsForLog(sCmdLine));
    if (!NerEnableProcessPrivileges(eErr, sErr))
        return false;
    eErr = kNerErrKindGeneral;

    DWORD myLevel = 0;
    CStringW levelErr;
    if (!NerGetProcessIntegrityLevel(static_cast<DWORD>(::getpid()), &myLevel, levelErr))
        return Fail(CStringW(u"CreateProcessWithExplorerIntegrityLevel: cannot get my Integrity level: ") +
                        levelErr,
                    eErr, sErr);
    if (sCmdLine.GetLength() > kMaxCommandLine) {
        CStringW text;
        text.Format(
            u"CreateProcessWithExplorerIntegrityLevel: the command line is longer than %d characters: %s",
            kMaxCommandLine, NerGetWin32ErrorText(ERROR_FILENAME_EXCED_RANGE));
        return Fail(text, eErr, sErr);
    }

    NerDesktopSessionFacts facts;
    std::string sudo, pkexec, runtime;
    bool elevated = false;
    CurrentFacts(facts, sudo, pkexec, runtime, elevated);

    NerChildIdentity identity;
    std::vector<std::string> env;
    bool switchUser = false;
    if (elevated) {
        NerDesktopUser user;
        if (!NerFindDesktopUser(facts, user, sErr))
            return Fail(sErr, eErr, sErr);
        // The account's token, with what an elevated token holds beyond a user's taken away.
        CNerTokenHolder token(NerLogonAccount(user.name));
        NerTokenInfo info;
        if (token.Get() == nullptr || !NerGetTokenInfo(token.Get(), info) || info.uid != user.uid)
            return Fail(CStringW(u"CreateProcessWithExplorerIntegrityLevel: cannot duplicate token: ") +
                            NerGetLastErrorText(),
                        eErr, sErr);
        NerRemoveElevatedPrivileges(token.Get());
        identity.uid = info.uid;
        identity.gid = info.gid;
        identity.groups = info.groups;
        switchUser = info.uid != static_cast<uint32_t>(::geteuid());
        if (switchUser)
            env = EnvironmentFor(user);
    }

    // The program runs from its own path; the command line's words follow its name.
    const std::string program = Native(sExePath);
    std::vector<std::string> args;
    args.push_back(program);
    const std::vector<std::u16string> words = NerSplitProgramArguments<char16_t>(
        std::u16string_view(sCmdLine.GetString(), static_cast<size_t>(sCmdLine.GetLength())), true);
    for (size_t i = 1; i < words.size(); ++i)
        args.push_back(Native(CStringW(words[i].data(), static_cast<int>(words[i].size()))));

    pid_t pid = -1;
    int err = program.empty()
                  ? ENOENT
                  : NerSpawnProgramAs(args, switchUser ? &env : nullptr, switchUser ? &identity : nullptr,
                                      NerChildStdio{}, true, pid);
    if (err != 0) {
        NerSetLastErrno(err, NerErrnoObject::File);
        return Fail(
            CStringW(
                u"CreateProcessWithExplorerIntegrityLevel: cannot create process with adjusted token: ") +
                NerGetLastErrorText(),
            eErr, sErr);
    }
    return true;
}

void NerSetDesktopSessionForTesting(const NerDesktopSessionFacts* facts, int elevated) {
    std::lock_guard<std::mutex> lock(g_testLock);
    g_bTestFacts = facts != nullptr;
    g_hasSudoUid = facts && facts->sudoUid;
    g_hasPkexecUid = facts && facts->pkexecUid;
    g_hasRuntimeDir = facts && facts->runtimeDir;
    g_sudoUid = g_hasSudoUid ? facts->sudoUid : "";
    g_pkexecUid = g_hasPkexecUid ? facts->pkexecUid : "";
    g_runtimeDir = g_hasRuntimeDir ? facts->runtimeDir : "";
    g_elevated = elevated;
}

} // namespace NER
