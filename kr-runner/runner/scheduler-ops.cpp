// The old scheduler entries: the user's crontab lines and systemd user timers.
#include "kr-runner/runner/scheduler-ops.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/errors.h"
#include "platform/service.h"
#include "platform/spawn.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// crontab and systemctl answer at once; one that hangs (a user manager that does not answer)
// must not hold the installer for ever.
constexpr int kProgramWaitMs = 60 * 1000;

IKrSchedulerBackend*& BackendSlot() {
    static IKrSchedulerBackend* backend = nullptr;
    return backend;
}

CStringW Wide(const std::string& s) {
    return NerUtf8ToWide(CStringA(s.c_str(), static_cast<int>(s.size())));
}

std::string FirstLine(const std::string& s) {
    const size_t end = s.find('\n');
    return end == std::string::npos ? s : s.substr(0, end);
}

// The text of a failed program run: the errno's sentence, or the program's first error line
// and exit status.
CStringW RunError(const char* program, bool bStarted, int err, const KrProgramRun& run) {
    if (!bStarted)
        return Wide(std::string(program) + ": " + NerSystemErrorText(NerErrnoToWin32(err), err));
    return Wide(std::string(program) + ": " + FirstLine(run.err) + " (exit status " +
                std::to_string(run.exitStatus) + ")");
}

bool IsNoCrontab(const KrProgramRun& run) {
    return run.exitStatus != 0 && run.err.find("no crontab for") != std::string::npos;
}

// The user's crontab text; empty when there is none.
bool ReadCrontab(std::string& text, CStringW& sErr) {
    KrProgramRun run;
    int err = 0;
    const bool bStarted = KrSchedulerBackendInUse().Run({"crontab", "-l"}, {}, run, err);
    if (bStarted && run.exitStatus == 0) {
        text = run.out;
        return true;
    }
    if (bStarted && IsNoCrontab(run)) {
        text.clear();
        return true;
    }
    sErr = RunError("crontab -l", bStarted, err, run);
    return false;
}

bool WriteCrontab(const std::string& text, CStringW& sErr) {
    KrProgramRun run;
    int err = 0;
    const bool bStarted = KrSchedulerBackendInUse().Run({"crontab", "-"}, text, run, err);
    if (bStarted && run.exitStatus == 0)
        return true;
    sErr = RunError("crontab -", bStarted, err, run);
    return false;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A command line starts with its minute field or an "@" schedule; comments, blank lines and
// variable settings ("NAME=value") start otherwise.
bool IsCommandLine(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    if (i == line.size())
        return false;
    const char c = line[i];
    return c == '*' || c == '@' || (c >= '0' && c <= '9');
}

// The lines of a text without their "\n"; a last line without one counts too.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The command of a command line: after five time fields, or after one "@" field.
bool CommandOf(const std::string& line, std::string& command) {
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
    };
    skipBlanks();
    const int fields = i < line.size() && line[i] == '@' ? 1 : 5;
    for (int f = 0; f < fields; ++f) {
        if (i == line.size())
            return false;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        skipBlanks();
    }
    if (i == line.size())
        return false;
    command = line.substr(i);
    while (!command.empty() && (command.back() == '\r' || IsBlank(command.back())))
        command.pop_back();
    return !command.empty();
}

// The first word of a command (a quoted one without its quotes) and the rest.
void SplitCommand(const std::string& command, std::string& program, std::string& rest) {
    program.clear();
    size_t i = 0;
    char quote = 0;
    for (; i < command.size(); ++i) {
        const char c = command[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                program += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && i + 1 < command.size()) {
            program += command[++i];
        } else if (IsBlank(c)) {
            break;
        } else {
            program += c;
        }
    }
    while (i < command.size() && IsBlank(command[i]))
        ++i;
    rest = command.substr(i);
}

int PipeOrErrno(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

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
        while (sigtimedwait(&pipeSet, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return w;
}

} // namespace

CKrSystemSchedulerBackend::CKrSystemSchedulerBackend(std::string crontab, std::string systemctl,
                                                     std::string unitFolder)
    : m_crontab(std::move(crontab)), m_systemctl(std::move(systemctl)), m_unitFolder(std::move(unitFolder)) {}

bool CKrSystemSchedulerBackend::Run(const std::vector<std::string>& argv, const std::string& input,
                                    KrProgramRun& run, int& errnoOut) {
    run = KrProgramRun();
    errnoOut = 0;
    if (argv.empty()) {
        errnoOut = EINVAL;
        return false;
    }
    std::vector<std::string> words = argv;
    const std::string& name = argv[0] == "crontab" ? m_crontab : argv[0] == "systemctl" ? m_systemctl : argv[0];
    if (!NerFindProgram(name, words[0])) {
        errnoOut = ENOENT;
        return false;
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (int e = PipeOrErrno(in); e != 0) {
        errnoOut = e;
        return false;
    }
    if (int e = PipeOrErrno(out); e != 0) {
        CloseFd(in[0]);
        CloseFd(in[1]);
        errnoOut = e;
        return false;
    }
    if (int e = PipeOrErrno(err); e != 0) {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]})
            CloseFd(*fd);
        errnoOut = e;
        return false;
    }
    NerChildStdio stdio;
    stdio.stdinFd = in[0];
    stdio.stdoutFd = out[1];
    stdio.stderrFd = err[1];
    pid_t pid = -1;
    const int rc = NerSpawnProgram(words, stdio, false, pid);
    CloseFd(in[0]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    if (rc != 0) {
        for (int* fd : {&in[1], &out[0], &err[0]})
            CloseFd(*fd);
        errnoOut = rc;
        return false;
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty())
        CloseFd(in[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramWaitMs);
    bool bTimedOut = false;
    while (in[1] >= 0 || out[0] >= 0 || err[0] >= 0) {
        pollfd fds[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            bTimedOut = true;
            break;
        }
        const int n = ::poll(fds, 3, static_cast<int>(left.count()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (in[1] >= 0 && fds[0].revents != 0) {
            const ssize_t w = WriteNoSigpipe(in[1], input.data() + written, input.size() - written);
            if (w > 0)
                written += static_cast<size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR)
                CloseFd(in[1]);
            if (written == input.size())
                CloseFd(in[1]);
        }
        for (int k = 1; k < 3; ++k) {
            int& fd = k == 1 ? out[0] : err[0];
            if (fd < 0 || fds[k].revents == 0)
                continue;
            char buf[4096];
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (r <= 0)
                CloseFd(fd);
            else if ((k == 1 ? run.out : run.err).size() < (1u << 20))
                (k == 1 ? run.out : run.err).append(buf, static_cast<size_t>(r));
        }
    }
    for (int* fd : {&in[1], &out[0], &err[0]})
        CloseFd(*fd);
    if (bTimedOut) {
        ::kill(pid, SIGKILL);
        NerReapChildInBackground(pid);
        errnoOut = ETIMEDOUT;
        return false;
    }
    int status = 0;
    if (int e = NerWaitForChild(pid, status); e != 0) {
        errnoOut = e;
        return false;
    }
    run.exitStatus = NerChildExitCode(status);
    return true;
}

bool CKrSystemSchedulerBackend::RemoveUserUnitFile(const std::string& unit, int& errnoOut) {
    errnoOut = 0;
    // A unit name is one file name of the folder, never a path.
    if (unit.empty() || unit.find('/') != std::string::npos || unit == "." || unit == "..") {
        errnoOut = EINVAL;
        return false;
    }
    const std::string folder = m_unitFolder.empty() ? NerSystemdUnitFolder(NerSystemdScope::User) : m_unitFolder;
    if (::unlink((folder + "/" + unit).c_str()) == 0 || errno == ENOENT)
        return true;
    errnoOut = errno;
    return false;
}

bool CKrRecordingSchedulerBackend::Run(const std::vector<std::string>& argv, const std::string& input,
                                       KrProgramRun& run, int& errnoOut) {
    m_calls.push_back(argv);
    run = KrProgramRun();
    errnoOut = 0;
    if (argv.empty() || argv[0] == m_sUnstartable) {
        errnoOut = ENOENT;
        return false;
    }
    run.exitStatus = 0;
    if (argv == std::vector<std::string>{"crontab", "-l"}) {
        if (m_bHasCrontab) {
            run.out = m_crontab;
        } else {
            run.exitStatus = 1;
            run.err = "no crontab for tester\n";
        }
    } else if (argv == std::vector<std::string>{"crontab", "-"}) {
        m_crontab = input;
        m_bHasCrontab = true;
    } else if (argv[0] == "systemctl") {
        if (m_bNoUserManager) {
            run.exitStatus = 1;
            run.err = "Failed to connect to bus: No medium found\n";
        } else if (argv.size() == 5 && argv[1] == "--user" && argv[2] == "disable" && argv[3] == "--now") {
            if (m_timers.erase(argv[4]) == 0) {
                run.exitStatus = 1;
                run.err = "Failed to disable unit: Unit file " + argv[4] + " does not exist.\n";
            }
        } else if (argv != std::vector<std::string>{"systemctl", "--user", "daemon-reload"}) {
            run.exitStatus = 1;
            run.err = "Unknown command verb.\n";
        }
    } else {
        errnoOut = ENOENT;
        return false;
    }
    return true;
}

bool CKrRecordingSchedulerBackend::RemoveUserUnitFile(const std::string& unit, int& errnoOut) {
    errnoOut = 0;
    m_removedUnitFiles.push_back(unit);
    return true;
}

IKrSchedulerBackend& KrSchedulerBackendInUse() {
    static CKrSystemSchedulerBackend system;
    IKrSchedulerBackend* p = BackendSlot();
    return p != nullptr ? *p : system;
}

void KrSetSchedulerBackend(IKrSchedulerBackend* pBackend) {
    BackendSlot() = pBackend;
}

bool KrEnumTaskNames(CNerArray<CStringW>& names) {
    std::string text;
    CStringW sErr;
    if (!ReadCrontab(text, sErr))
        return false;
    for (const std::string& line : Lines(text))
        if (IsCommandLine(line))
            names.Add(Wide(line));
    return true;
}

bool KrActivateTask(const CStringW& sName, KrSchedulerTask& task, CStringW& sErr) {
    task = KrSchedulerTask();
    if (sName.IsEmpty()) {
        sErr = u"Job name empty";
        return false;
    }
    std::string text;
    CStringW sRead;
    if (!ReadCrontab(text, sRead)) {
        sErr = u"Cannot create task instance: " + sRead;
        return false;
    }
    const CStringA name = NerWideToUtf8(sName);
    for (const std::string& line : Lines(text)) {
        if (IsCommandLine(line) && line == name.GetString()) {
            task.bOpen = true;
            task.line = name;
            return true;
        }
    }
    sErr = u"Cannot activate task: no such line in the crontab";
    return false;
}

bool KrGetTaskCommand(const KrSchedulerTask* pTask, CStringW& sProgram, CStringW& sParameters, CStringW& sErr) {
    if (pTask == nullptr || !pTask->bOpen) {
        sErr = u"no task to get-cmd";
        return false;
    }
    std::string command, program, rest;
    if (!CommandOf(pTask->line.GetString(), command)) {
        sErr = u"Cannot get task app name: the line has no command";
        return false;
    }
    SplitCommand(command, program, rest);
    if (program.empty()) {
        sErr = u"Cannot get task app name: the line has no command";
        return false;
    }
    sProgram = Wide(program);
    sParameters = Wide(rest);
    return true;
}

bool KrDeleteTask(const CStringW& sName, CStringW& sErr) {
    NerMainLog().Printf(u"KrDeleteTask: delete task %s\n", sName);
    if (sName.IsEmpty()) {
        sErr = u"Empty Job name";
        return false;
    }
    std::string text;
    CStringW sRead;
    if (!ReadCrontab(text, sRead)) {
        sErr = u"Cannot create Task Scheduler instance: " + sRead;
        return false;
    }
    const std::string name = NerWideToUtf8(sName).GetString();
    // Every line but the named one goes back exactly as it was, its end of line included.
    std::string kept;
    kept.reserve(text.size());
    bool bFound = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, end - at, name) == 0 && IsCommandLine(name))
            bFound = true;
        else
            kept.append(text, at, next - at);
        at = next;
    }
    if (!bFound) {
        sErr = u"Cannot delete task: no such line in the crontab";
        return false;
    }
    CStringW sWrite;
    if (!WriteCrontab(kept, sWrite)) {
        sErr = u"Cannot delete task: " + sWrite;
        return false;
    }
    return true;
}

bool KrDeleteSchedulerTask(const CStringW& sName, CStringW& sErr) {
    IKrSchedulerBackend& backend = KrSchedulerBackendInUse();
    const std::string unit = KrSchedulerTimerUnit(sName);
    KrProgramRun run;
    int err = 0;
    if (!backend.Run({"systemctl", "--user", "disable", "--now", unit}, {}, run, err)) {
        sErr.Format(u"Failed to create an instance of ITaskService: %x\n", err);
        return false;
    }
    if (run.exitStatus != 0) {
        if (run.err.find("Failed to connect to bus") != std::string::npos)
            sErr.Format(u"ITaskService::Connect failed: %x", run.exitStatus);
        else
            sErr.Format(u"Cannot delete task: %x", run.exitStatus);
        NerMainLog().Printf(u"KrDeleteSchedulerTask: %s: %s\n", sName, Wide(FirstLine(run.err)));
        return false;
    }
    // Disabled and stopped; the unit file the user's folder held goes too, so nothing can
    // enable it again.
    if (!backend.RemoveUserUnitFile(unit, err)) {
        sErr.Format(u"Cannot delete task: %x", err);
        return false;
    }
    backend.Run({"systemctl", "--user", "daemon-reload"}, {}, run, err);
    return true;
}

bool KrIsKorvelanTaskProgram(const CStringW& sProgram) {
    const int slash = sProgram.ReverseFind(u'/');
    const CStringW file = sProgram.Mid(slash + 1);
    return file.CompareNoCase(u"korvelan") == 0 || file.CompareNoCase(u"krcli") == 0;
}

std::string KrSchedulerTimerUnit(const CStringW& sName) {
    std::string unit = NerWideToUtf8(sName).GetString();
    for (char& c : unit) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ')
            c = '-';
    }
    return unit + ".timer";
}

void KrDeleteOldKorvelanTasks(const std::function<bool(const CStringW& sFirstTask)>& ask) {
    NerMainLog().Printf(u"==== Installer Deletes Old Tasks ===\n");
    CNerArray<CStringW> names;
    if (!KrEnumTaskNames(names))
        return;
    std::vector<CStringW> ours;
    for (size_t i = 0; i < names.GetCount(); ++i) {
        KrSchedulerTask task;
        CStringW program, parameters, sErr;
        if (!KrActivateTask(names[i], task, sErr) || !KrGetTaskCommand(&task, program, parameters, sErr))
            continue;
        if (KrIsKorvelanTaskProgram(program))
            ours.push_back(names[i]);
    }
    if (ours.empty() || !ask(ours.front()))
        return;
    for (const CStringW& name : ours) {
        CStringW sErr;
        if (KrDeleteTask(name, sErr))
            NerMainLog().Printf(u"Tasks: deleted task: %s\n", name);
        else
            NerMainLog().Printf(u"Tasks: cannot delete task: %s: %s\n", name, sErr);
    }
}

void KrDeleteOldTimerTasks() {
    for (const char16_t* name : kKrOldTimerTasks) {
        CStringW sErr;
        if (KrDeleteSchedulerTask(CStringW(name), sErr))
            NerMainLog().Printf(u"Tasks: deleted task: %s\n", name);
        else
            NerMainLog().Printf(u"Tasks: cannot delete task: %s: %s\n", name, sErr);
    }
}

} // namespace NER
