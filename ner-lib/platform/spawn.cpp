/*
 * Finds programs, starts them by fork and exec, waits for them, and can run one with its input and
 * output captured. NerSpawnProgramAs does the starting: the child sends an errno through a
 * close-on-exec pipe, and the parent's read tells a failed start from a successful exec. An
 * attached child stays the caller's to reap, through NerWaitForChild or NerReapChildInBackground,
 * while a detached one is cut loose by a second fork. NerRunProgramCaptured adds three pipes and a
 * poll loop on top of an attached start.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace {

// _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
// run or be flushed twice.
[[noreturn]] void ReportAndExit(int reportFd, int err) {
    ssize_t ignored = ::write(reportFd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Between fork and exec only async-signal-safe calls: the caller may have other threads, and
// one of them may have held a lock of the allocator at the fork.
[[noreturn]] void ExecChild(char* const* argv, char* const* envp, const NerChildIdentity* identity,
                            const NerChildStdio& stdio, int reportFd) {
    if (stdio.nullStdin) {
        int fd = ::open("/dev/null", O_RDONLY);
        // If the parent had descriptor 0 closed, open returns 0 itself: nothing needs copying, and
        // closing it would take stdin away again.
        if (fd < 0 || (fd != 0 && ::dup2(fd, 0) < 0))
            ReportAndExit(reportFd, errno);
        if (fd != 0)
            ::close(fd);
    } else if (stdio.stdinFd >= 0 && ::dup2(stdio.stdinFd, 0) < 0) {
        ReportAndExit(reportFd, errno);
    }
    if (stdio.stdoutFd >= 0 && ::dup2(stdio.stdoutFd, 1) < 0)
        ReportAndExit(reportFd, errno);
    if (stdio.stderrFd >= 0 && ::dup2(stdio.stderrFd, 2) < 0)
        ReportAndExit(reportFd, errno);
    sigset_t none;
    sigemptyset(&none);
    // A blocked mask and an ignored SIGPIPE both survive execve, so they are reset here; handlers
    // need no reset, as execve drops them.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    if (identity != nullptr) {
        // A program of another account gets a session of its own and no handle on the caller's
        // terminal: through one it could type into the caller's shell (TIOCSTI), and in the
        // caller's session it would get the terminal's signals and could open /dev/tty.
        if (::setsid() < 0)
            ReportAndExit(reportFd, errno);
        for (int fd = 0; fd <= 2; ++fd) {
            struct termios mode;
            // tcgetattr succeeds only on a terminal, so pipes and files given as stdio stay as
            // they are.
            if (::tcgetattr(fd, &mode) != 0)
                continue;
            int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, fd) < 0)
                ReportAndExit(reportFd, errno);
            if (null > 2)
                ::close(null);
        }
        // The C library's wrappers coordinate all threads of a process and take locks; the raw
        // calls change this child alone. Groups first, while the rights to change them remain.
        if (::syscall(SYS_setgroups, identity->groups.size(), identity->groups.data()) != 0 ||
            ::syscall(SYS_setgid, static_cast<gid_t>(identity->gid)) != 0 ||
            ::syscall(SYS_setuid, static_cast<uid_t>(identity->uid)) != 0)
            ReportAndExit(reportFd, errno);
        if (::getuid() != identity->uid || ::geteuid() != identity->uid || ::getgid() != identity->gid ||
            ::getegid() != identity->gid)
            ReportAndExit(reportFd, EPERM);
        // Getting root back must fail; if it works, a privileged id survived the change and the
        // program is not started.
        if (identity->uid != 0 && ::syscall(SYS_setuid, static_cast<uid_t>(0)) == 0)
            ReportAndExit(reportFd, EPERM);
        // Descriptors are marked close-on-exec instead of closed, so reportFd can still carry an
        // execve failure. The loop does the same where the kernel refuses the call.
        if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            long maxFd = ::sysconf(_SC_OPEN_MAX);
            for (int fd = 3; fd < (maxFd > 0 && maxFd < 65536 ? maxFd : 65536); ++fd)
                if (fd != reportFd)
                    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::execve(argv[0], argv, envp != nullptr ? envp : environ);
    ReportAndExit(reportFd, errno);
}

} // namespace

bool NerIsExecutableFile(const std::string& path) {
    struct stat st {};
    // AT_EACCESS asks with the identity that opens files (the impersonated user's on a thread
    // that impersonates); plain access() would ask for the real uid, root's in a service.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string NerOpenerProgramName() {
    const char* opener = std::getenv("KR_SHELL_OPENER");
    return opener && *opener ? std::string(opener) : std::string("xdg-open");
}

// A name with a slash skips the search, and path is set to it even when the result is false; a
// failed search leaves path untouched.
bool NerFindProgram(const std::string& name, std::string& path) {
    if (name.empty())
        return false;
    if (name.find('/') != std::string::npos) {
        path = name;
        return NerIsExecutableFile(path);
    }
    const char* env = std::getenv("PATH");
    std::string dirs = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    // For "/a:/b" (length 5) at goes 0, 3, 6: the last piece ends at the length, and the step past
    // it ends the loop.
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        at = end + 1;
        // Skipping empty and relative entries keeps the result independent of the current
        // directory.
        if (dir.empty() || dir[0] != '/')
            continue;
        std::string candidate = dir + "/" + name;
        if (NerIsExecutableFile(candidate)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

int NerSpawnProgram(const std::vector<std::string>& args, const NerChildStdio& stdio, bool detached,
                    pid_t& pid) {
    return NerSpawnProgramAs(args, nullptr, nullptr, stdio, detached, pid);
}

// Returns 0 or an errno. On success pid is the child to reap, or -1 when detached; on failure pid
// is -1 and no child is left over.
int NerSpawnProgramAs(const std::vector<std::string>& args, const std::vector<std::string>* env,
                      const NerChildIdentity* identity, const NerChildStdio& stdio, bool detached,
                      pid_t& pid) {
    pid = -1;
    if (args.empty() || args[0].empty())
        return EINVAL;
    // Both pointer arrays are built before the fork because the child must not allocate; they
    // point into the caller's strings, which outlive the call.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env != nullptr) {
        for (const std::string& e : *env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    // The exec failure comes back through the pipe, which closes by itself on a successful exec.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return err;
    }
    if (child == 0) {
        ::close(fds[0]);
        if (detached) {
            pid_t grandchild = ::fork();
            if (grandchild < 0)
                ReportAndExit(fds[1], errno);
            // The middle process exits at once and the parent reaps it below, so the program is
            // adopted elsewhere and leaves no zombie here. Its copy of the pipe keeps the parent's
            // read waiting for the exec result.
            if (grandchild > 0)
                ::_exit(0);
        }
        ExecChild(argv.data(), env != nullptr ? envp.data() : nullptr, identity, stdio, fds[1]);
    }
    ::close(fds[1]);
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(fds[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    // A full int means the start failed; end of file (n is 0) means execve closed the last write
    // end.
    const bool failed = n == static_cast<ssize_t>(sizeof childErr);
    if (detached || failed) {
        int status = 0;
        NerWaitForChild(child, status);
    }
    if (failed)
        return childErr != 0 ? childErr : ECHILD;
    if (!detached)
        pid = child;
    return 0;
}

int NerWaitForChild(pid_t pid, int& waitStatus) {
    for (;;) {
        if (::waitpid(pid, &waitStatus, 0) == pid)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

void NerReapChildInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        NerWaitForChild(pid, status);
    }).detach();
}

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 137.
int NerChildExitCode(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

namespace {

int PipeOrErrno(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

// Setting -1 makes a repeated close harmless and makes poll pass over the entry.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A write to a program that ended early fails with EPIPE instead of ending this process: the
// signal is blocked on this thread for the write and a pending one taken back.
ssize_t WriteNoSigpipe(int fd, const char* p, size_t n) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t w = ::write(fd, p, n);
    const int e = errno;
    if (w < 0 && e == EPIPE) {
        const timespec none{0, 0};
        // The zero time-out makes this a check without waiting; the signal must be gone before the
        // old mask returns, or it would be delivered then.
        while (sigtimedwait(&pipeSet, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return w;
}

} // namespace

// Returns 0 once the program has been reaped, whatever its exitCode; otherwise an errno, with
// exitCode -1. A negative timeoutMs means no deadline. On ETIMEDOUT, out and errText keep what had
// arrived.
int NerRunProgramCaptured(const std::vector<std::string>& argv, const std::string& input, int timeoutMs,
                          std::string& out, std::string& errText, int& exitCode) {
    out.clear();
    errText.clear();
    exitCode = -1;
    if (argv.empty())
        return EINVAL;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (int e = PipeOrErrno(inPipe); e != 0)
        return e;
    if (int e = PipeOrErrno(outPipe); e != 0) {
        CloseFd(inPipe[0]);
        CloseFd(inPipe[1]);
        return e;
    }
    if (int e = PipeOrErrno(errPipe); e != 0) {
        for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1]})
            CloseFd(*fd);
        return e;
    }
    NerChildStdio stdio;
    stdio.stdinFd = inPipe[0];
    stdio.stdoutFd = outPipe[1];
    stdio.stderrFd = errPipe[1];
    pid_t pid = -1;
    const int rc = NerSpawnProgram(argv, stdio, false, pid);
    // The parent must drop the child's ends: holding a write end itself, it would never read end
    // of file.
    CloseFd(inPipe[0]);
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    if (rc != 0) {
        for (int* fd : {&inPipe[1], &outPipe[0], &errPipe[0]})
            CloseFd(*fd);
        return rc;
    }
    ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    // With nothing to send, closing now gives the program end of file on its stdin at once.
    if (input.empty())
        CloseFd(inPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    bool bTimedOut = false;
    while (inPipe[1] >= 0 || outPipe[0] >= 0 || errPipe[0] >= 0) {
        pollfd fds[3] = {{inPipe[1], POLLOUT, 0}, {outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (timeoutMs >= 0 && left.count() <= 0) {
            bTimedOut = true;
            break;
        }
        const int n = ::poll(fds, 3, timeoutMs < 0 ? -1 : static_cast<int>(left.count()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (inPipe[1] >= 0 && fds[0].revents != 0) {
            // The pipe is non-blocking, so a large input goes out in pieces between reads; a
            // blocking write could deadlock with a program stuck on its own full output pipe.
            const ssize_t w = WriteNoSigpipe(inPipe[1], input.data() + written, input.size() - written);
            if (w > 0)
                written += static_cast<size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR)
                CloseFd(inPipe[1]);
            if (written == input.size())
                CloseFd(inPipe[1]);
        }
        for (int k = 1; k < 3; ++k) {
            int& fd = k == 1 ? outPipe[0] : errPipe[0];
            if (fd < 0 || fds[k].revents == 0)
                continue;
            char buf[4096];
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // The size is tested before appending, so a text can pass 1048576 bytes by at most
            // 4095. Beyond that, output is still read but dropped, so the program does not block
            // on a full pipe.
            if (r <= 0)
                CloseFd(fd);
            else if ((k == 1 ? out : errText).size() < (1u << 20))
                (k == 1 ? out : errText).append(buf, static_cast<size_t>(r));
        }
    }
    for (int* fd : {&inPipe[1], &outPipe[0], &errPipe[0]})
        CloseFd(*fd);
    if (bTimedOut) {
        ::kill(pid, SIGKILL);
        // The killed child still has to be reaped; a thread does it, so the caller gets ETIMEDOUT
        // without waiting.
        NerReapChildInBackground(pid);
        return ETIMEDOUT;
    }
    int status = 0;
    if (int e = NerWaitForChild(pid, status); e != 0) {
        return e;
    }
    exitCode = NerChildExitCode(status);
    return 0;
}
