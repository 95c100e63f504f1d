// Starting child programs from an argument vector, never through a shell: spaces, quotes and
// ";" in an argument stay inside that one argument. Used by the elevation, the service manager
// driver and the shell's program starts.
//
// Threads: every function may be called from any thread; the start forks, and the child makes
// only async-signal-safe calls before exec, so other threads of the caller do no harm.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Where the child's standard handles go: its stdin may be /dev/null or a handle of the caller (a
// pipe's read end, say), its stdout and stderr may be handles of the caller (a pipe's write
// end); the rest is inherited.
struct NerChildStdio {
    bool nullStdin = false;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
};

// The identity a started program takes before it runs: its groups, its group, then its user.
struct NerChildIdentity {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;
};

// A regular file the caller may execute (links followed), asked for the identity that decides
// the calling thread's file access: on a thread that impersonates, the impersonated user.
bool NerIsExecutableFile(const std::string& path);

// A name with a "/" is taken as it is; a bare name is looked up in PATH. Entries of PATH that
// are not absolute (the current folder among them) are skipped, so a program is never picked up
// from wherever the caller happens to stand. False when no executable file is found.
bool NerFindProgram(const std::string& name, std::string& path);

// The program that opens documents, folders and URLs for the user: $KR_SHELL_OPENER when set,
// else xdg-open; a bare name, to be found with NerFindProgram.
std::string NerOpenerProgramName();

// Starts the program argv[0] (a path) with argv and the caller's environment, with no signal
// blocked and SIGPIPE at its default. Detached, the program is started by a middle child that
// ends at once, so the caller has no child to collect and pid is left at -1; otherwise pid is
// the child's, to be waited for with NerWaitForChild. Returns 0, or the errno of the failure,
// the exec's own included (ENOENT for a missing program, EACCES, ENOEXEC).
int NerSpawnProgram(const std::vector<std::string>& argv, const NerChildStdio& stdio, bool detached,
                    pid_t& pid);

// As NerSpawnProgram, with the environment env ("NAME=value" entries; null: the caller's) and,
// when identity is given, as that identity: the child gives up the caller's groups, group and
// user with the raw system calls, checks that they cannot be taken back, and inherits no
// descriptor beyond 0, 1 and 2, so a program of lesser rights sees nothing the caller opened.
// Such a program also starts in a new session (setsid), without the caller's controlling
// terminal, and a standard handle that is a terminal becomes /dev/null, so it can neither type
// into the caller's terminal nor get its signals.
int NerSpawnProgramAs(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                      const NerChildIdentity* identity, const NerChildStdio& stdio, bool detached,
                      pid_t& pid);

// Runs the program argv[0] (a path) with argv, hands it input on its standard input and collects
// what it writes on its standard output and error (each kept up to 1 MiB), waiting at most
// timeoutMs (a negative value: no limit); a program still running then is killed. Returns 0
// with its exit code (as NerChildExitCode), or the errno of the failure (ETIMEDOUT on the limit).
int NerRunProgramCaptured(const std::vector<std::string>& argv, const std::string& input, int timeoutMs,
                          std::string& out, std::string& errText, int& exitCode);

// Waits for the child to end, through interruptions. Returns 0 and its wait status, or the errno.
int NerWaitForChild(pid_t pid, int& waitStatus);

// Lets a thread of its own collect the child's end, for a child the caller stops waiting for.
void NerReapChildInBackground(pid_t pid);

// The exit status of a child that exited, 128 + the signal number of one a signal ended, else -1.
int NerChildExitCode(int waitStatus);
