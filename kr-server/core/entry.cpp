#include "kr-server/core/entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kr-server/core/accounts-cli.h"
#include "kr-server/core/context.h"
#include "kr-server/core/policies.h"
#include "kr-server/core/server-response.h"
#include "kr-server/core/session.h"
#include "kr-server/core/start.h"
#include "kr-server/web-ui/web-ui.h"
#include "portable/net/ner-socket-server.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logescape.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "platform/osfacts.h"
#include "platform/runfolder.h"
#include "kr-server/core/service.h"
#include "platform/stopsignals.h"

namespace NER {

namespace {

constexpr const char* kVersion = "10.8.3.3";

struct Options {
    bool serviceMode = false;
    bool nasMode = false;
    CStringW userId;
    CStringW groupId;
};

// The installation's one running server: the lock is held by the descriptor until the process
// ends. -1 and the holder's pid (0 when unknown) when another process holds it.
int TakeInstanceLock(std::string& path, long& holder, CStringW& sErr) {
    std::string folder;
    if (!NerRootRuntimeFolder(folder)) {
        sErr = u"cannot use root's runtime folder: " + NerGetLastErrorText();
        return -2;
    }
    path = folder + "/kr-server.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        sErr = NerUtf8ToWide(CStringA(path.c_str())) + u": cannot open";
        return -2;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char buffer[32] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        holder = n > 0 ? std::strtol(buffer, nullptr, 10) : 0;
        ::close(fd);
        return -1;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0)
        NerMainLog().Printf(u"kr-server: cannot write the pid into %S\n", CStringA(path.c_str()));
    return fd;
}

void LogCommandLine(const NerCmdLineArgs& args) {
    NerMainLog().Printf(u"Command Line:\n");
    for (uint32_t i = 0; i < args.m_args.GetCount(); ++i) {
        CStringW arg = args.m_args[i];
        // An account command carries passwords after its user id: only the id is logged.
        if (arg.StartsWith(u"/set-admin=") || arg.StartsWith(u"/set-user=")) {
            const int eq = arg.Find(u"=");
            const int colon = arg.Find(u":", eq + 1);
            if (colon >= 0)
                arg = arg.Left(colon) + u":...";
        }
        NerMainLog().Printf(u"  Arg%d=%s\n", static_cast<int>(i + 1),
                            NerEscapeForLogA(NerWideToUtf8(NerMaskSecretsForLog(arg))));
    }
}

bool IsHelp(const CStringW& arg) {
    return arg == u"/help" || arg == u"--help" || arg == u"/?" || arg == u"-help";
}

bool IsVersion(const CStringW& arg) {
    return arg == u"/v" || arg == u"-v" || arg == u"/ver" || arg == u"-ver";
}

bool IsAccountCommand(const CStringW& arg) {
    return arg.StartsWith(u"/set-admin=") || arg.StartsWith(u"/set-user=") || arg.StartsWith(u"/del-user=");
}

// What the command line decides before anything is made: the usage, the version and the
// refusals end the program here, so that they write no profile, log or device id. -1: go on.
int EarlyOptions(const NerCmdLineArgs& args) {
    for (uint32_t i = 0; i < args.m_args.GetCount(); ++i) {
        const CStringW& arg = args.m_args[i];
        if (IsHelp(arg)) {
            std::fputs(NerWideToUtf8(KrServerUsageText()).GetString(), stdout);
            std::fflush(stdout);
            return 0;
        }
        if (IsVersion(arg)) {
            std::printf("%s\n", KrServerVersionBanner().GetString());
            std::fflush(stdout);
            return 0;
        }
        if (arg.Left(9).CompareNoCase(u"/service=") == 0) {
            if (arg.Mid(9).Find(u":") < 0) {
                std::fprintf(stderr, "kr-server: No Uid:Gid in /service=: %s\n",
                             NerWideToUtf8(arg.Mid(9)).GetString());
                return 6;
            }
            continue;
        }
        // An account command ends the reading of options; what follows is its own.
        if (IsAccountCommand(arg))
            return -1;
        if (arg == u"/trace" || arg == u"/console" || arg == u"/service" || arg == u"/webui-nas" ||
            arg.StartsWith(u"/resources=") || arg.StartsWith(u"/profile") || arg.StartsWith(u"/home="))
            continue;
        std::printf("Bad command line option: %s\n", NerWideToUtf8(arg).GetString());
        std::fflush(stdout);
        return 1;
    }
    return -1;
}

// -1: go on; else the exit code.
int ParseOptions(const NerCmdLineArgs& args, Options& options, KrServerContext& server) {
    for (uint32_t i = 0; i < args.m_args.GetCount(); ++i) {
        const CStringW& arg = args.m_args[i];
        if (arg == u"/trace" || arg == u"/console" || arg.StartsWith(u"/home="))
            continue;
        if (arg.Left(9).CompareNoCase(u"/service=") == 0) {
            const CStringW rest = arg.Mid(9);
            const int colon = rest.Find(u":");
            options.userId = rest.Left(colon);
            options.groupId = rest.Mid(colon + 1);
            options.serviceMode = true;
            continue;
        }
        if (arg == u"/service") {
            options.serviceMode = true;
            continue;
        }
        if (arg == u"/webui-nas") {
            options.nasMode = true;
            continue;
        }
        if (arg.StartsWith(u"/resources=")) {
            CStringW folder = arg.Mid(11);
            folder.Trim();
            folder.Replace(u"\\", u"/");
            server.m_sResourcesFolder = folder;
            continue;
        }
        if (arg.StartsWith(u"/profile"))
            continue;
        if (IsAccountCommand(arg))
            return KrServerAccountCommand(arg, args);
    }
    return -1;
}

void LogThreadsAtEnd() {
    CStringA line;
    line.Format("=== Connection threads left: %d, servers left: %d ===", NerConnThreadCount.load(),
                static_cast<int>(KrServer().m_root.GetServerCount()));
    KrServerTrace(0, line);
}

int RunForeground(const Options& options) {
    KrServerContext& server = KrServer();
    NerMainLog().Printf(options.serviceMode ? u"=== Service Mode Starting ===\n"
                                            : u"=== Console Mode ENTER ===\n");
    std::string lockPath;
    long holder = 0;
    CStringW sErr;
    const int lockFd = TakeInstanceLock(lockPath, holder, sErr);
    if (lockFd == -1) {
        CStringW text;
        text.Format(u"another kr-server is running (pid %d, lock %S); it is left running",
                    static_cast<int>(holder), CStringA(lockPath.c_str()));
        NerServerErrMsg(text);
        return 2;
    }
    if (lockFd < 0) {
        NerServerErrMsg(sErr);
        return 2;
    }
    if (options.serviceMode) {
        const int code = KrRunServerService(options.userId, options.groupId, options.nasMode);
        NerEndStopSignalThread();
        LogThreadsAtEnd();
        KrServerCleanup(true);
        NerMainLog().Printf(u"=== Service Mode Exiting from Main() ===\n");
        KrServerTrace(0, "=== Service Mode Exiting ===");
        ::close(lockFd);
        return code;
    }
    bool first = true;
    for (;;) {
        // Read before every pass; the first pass read them before the file-system layer started.
        if (!first)
            KrReadServerPolicies();
        first = false;
        DWORD eErr = 0;
        if (!KrLoadAndStartServer(options.userId, options.groupId, options.nasMode, eErr, sErr)) {
            NerServerErrMsg(sErr);
            return 2;
        }
        while (server.GetRunState() == kKrRunRunning)
            NerSleepSeconds(1);
        server.m_root.WaitAll();
        KrDropSessionRecords();
        if (server.GetRunState() != kKrRunRestart)
            break;
        NerMainLog().CloseFile(true);
    }
    NerEndStopSignalThread();
    LogThreadsAtEnd();
    KrServerCleanup(true);
    NerMainLog().Printf(options.serviceMode ? u"=== Service Mode Exiting from Main() ===\n"
                                            : u"=== Console Mode EXIT ===\n");
    KrServerTrace(0, options.serviceMode ? "=== Service Mode Exiting ===" : "=== Console Mode EXIT ===");
    ::close(lockFd);
    return 0;
}

} // namespace

CStringW KrServerUsageText() {
    return CStringW(u"kr-server commands and options: ") + u"\n  -help show help" +
           u"\n  -v    show version" +
           u"\n  /console                          Run in console mode, print status messages to stdout" +
           u"\n  /service[=userid:groupid]         Run as a service: in the foreground, telling systemd"
           u" (Type=notify) when it is ready; with userid:groupid it runs as that user and group once its"
           u" ports are bound" +
           u"\n  /profile=profile-path             Load settings.tix and users.tix from this folder (the"
           u" first option only; else $KR_SERVER_PROFILE, else /var/lib/korvelan/server)" +
           u"\n  /resources=resources-path         Load Web UI templates from this folder" +
           u"\n  "
           u"/set-admin=[nomed:]<user_id>:<password>[/<otp-value>][:<system_user_id>[:<system_password>]]  "
           u"Create/Update Admin user and exit" +
           u"\n  /set-user=[nomed:]<user_id>:<password>[/<otp-value>][:<system_user_id>[:<system_password>]] "
           u"  "
           u"Create/Update NonAdmin user and exit" +
           u"\n  /del-user=<user_id>\t Delete Admin/NonAdmin user and exit" +
           u"\n    <user_id> is an online account, checked with the mediator; nomed:<user_id> is an account"
           u" of this server only (/set-admin=nomed:alice:). Such a <user_id> has 5 characters or more of"
           u" a-z 0-9 _ - and the space" +
           u"\n    An empty <password> (\"nomed:alice:\") is read from standard input, so that it stands on "
           u"no"
           u" command line; the <system_user_id> is the local user its files belong to" +
           u"\n    A <password> from standard input is taken whole; on the command line write /, : and %"
           u" in it as %2F, %3A and %25" +
           u"\n  /home=<folder>                    With /set-user= (where it is needed) or /set-admin=: the"
           u" account's home folder, made when it is missing" +
           u"\n  All other options are in profile/settings.tix file\n";
}

CStringA KrServerVersionBanner() {
    CStringA text;
    text.Format("%s Server ver %s", "Korvelan", kVersion);
    return text;
}

int KrServerWMain(const NerCmdLineArgs& args) {
    NerServerSetDisplayName(u"kr-server");
    const int early = EarlyOptions(args);
    if (early >= 0)
        return early;
    KrServerContext& server = KrServer();
    NerKernelInfo kernel;
    int osErr = 0;
    if (!NerReadKernelInfo(kernel, osErr)) {
        NerServerErrMsg(u"Cannot determine the OS version");
        return -3;
    }
    CStringW profile;
    if (args.m_args.GetCount() > 0 && args.m_args[0].Left(9).CompareNoCase(u"/profile=") == 0)
        profile = args.m_args[0].Mid(9);
    DWORD eErr = 0;
    CStringW sErr;
    if (!server.m_model.ComputeServerFolders(profile, eErr, sErr)) {
        NerServerErrMsg(sErr);
        return -4;
    }
    NerServerErrMsg(u"Profile at " + server.m_model.GetServerFolder());
    NerMainLog().SetFolder(server.m_model.GetServerFolder());
    NerMainLog().SetPrefix(u"kserver", true, false);
    KrDeleteOldTraceFile();
    // Before the file-system layer starts, so that its "Disable..." policies leave their file
    // systems out.
    KrReadServerPolicies();
    if (!KrInitServer(eErr, sErr)) {
        NerServerErrMsg(sErr);
        return 2;
    }
    LogCommandLine(args);
    CStringW now;
    NerFormatDateTime(now, static_cast<int64_t>(::time(nullptr)));
    NerOsRelease release;
    NerReadOsRelease(release);
    NerMainLog().Printf(u"=== ver=%S tnow=%s ===\n", CStringA(kVersion), now);
    NerMainLog().Printf(u"=== OS=%S %S %S ===\n", CStringA(NerOsDisplayName(release, "Linux").c_str()),
                        CStringA(kernel.sSysName.c_str()), CStringA(kernel.sRelease.c_str()));
    KrServerTrace(2, "Settings Path: " + NerWideToUtf8(server.m_model.GetSettingsPath()));
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        CStringW folder = NerPathFromNative(std::string(exe, static_cast<size_t>(n)).c_str());
        const int slash = folder.ReverseFind(u'/');
        server.m_sResourcesFolder = KrWebUiResourcesFolder(slash > 0 ? folder.Left(slash) : folder);
    } else {
        server.m_sResourcesFolder = KrWebUiResourcesFolder(CStringW());
    }
    Options options;
    const int code = ParseOptions(args, options, server);
    if (code >= 0)
        return code;
    // Only a run of the servers starts: an account command changes the accounts and ends.
    KrServerTrace(0, "=== Started " + NerWideToUtf8(KrServerVersionText()));
    return RunForeground(options);
}

} // namespace NER
