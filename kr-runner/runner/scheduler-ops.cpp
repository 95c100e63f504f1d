// The old scheduler entries: the user's crontab lines and systemd user timers.
#include "kr-runner/runner/scheduler-ops.h"

#include <unistd.h>

#include <cerrno>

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

// Holds a borrowed pointer: nothing here deletes it, so a back end that was set must outlive its
// use or be replaced by null first. Null stands for the system's back end.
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
    // err means something only when the program did not run to its end; otherwise the reason is in
    // run, as in "crontab -: bad minute (exit status 1)".
    if (!bStarted)
        return Wide(std::string(program) + ": " + NerSystemErrorText(NerErrnoToWin32(err), err));
    return Wide(std::string(program) + ": " + FirstLine(run.err) + " (exit status " +
                std::to_string(run.exitStatus) + ")");
}

// crontab -l also exits non-zero when the user simply has no table, so the message is what tells
// that case from a real failure.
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
        // No crontab is a success with empty text; callers then find no lines instead of reporting
        // an error.
        text.clear();
        return true;
    }
    sErr = RunError("crontab -l", bStarted, err, run);
    return false;
}

bool WriteCrontab(const std::string& text, CStringW& sErr) {
    KrProgramRun run;
    int err = 0;
    // "crontab -" replaces the whole table with its standard input, so text has to be the complete
    // new crontab and not just a change to it.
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
        // A last line without "\n" ends at the text's size; at then becomes size + 1 and the loop
        // stops. "a\n\nb\n" gives "a", "" and "b", with no empty line after the final "\n".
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
    // "@daily krcli sync" skips one field and "0 5 * * * krcli sync" skips five; both leave "krcli
    // sync". A line that runs out of fields, or has nothing after them, has no command.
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
    // A crontab with "\r\n" line ends leaves the "\r" on the line, where it would otherwise become
    // part of the last word.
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
        // Inside quotes only the matching quote is special, so a backslash there is kept as text.
        // Quotes may also start or end in mid-word: "/opt/my app"/krcli --all gives the program
        // /opt/my app/krcli and the rest --all.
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
    // The rest is passed on raw, with its quotes and backslashes still in it.
    rest = command.substr(i);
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
    // Bound to argv or a member, not to words, because words[0] is overwritten with the path
    // found. Only the two known names are mapped to the configured programs; another name is
    // looked up as given.
    const std::string& name = argv[0] == "crontab" ? m_crontab : argv[0] == "systemctl" ? m_systemctl : argv[0];
    if (!NerFindProgram(name, words[0])) {
        errnoOut = ENOENT;
        return false;
    }
    errnoOut = NerRunProgramCaptured(words, input, kProgramWaitMs, run.out, run.err, run.exitStatus);
    // True says only that the program ran to its end; a non-zero exit still returns true, so
    // callers have to check run.exitStatus as well.
    return errnoOut == 0;
}

bool CKrSystemSchedulerBackend::RemoveUserUnitFile(const std::string& unit, int& errnoOut) {
    errnoOut = 0;
    // A unit name is one file name of the folder, never a path.
    if (unit.empty() || unit.find('/') != std::string::npos || unit == "." || unit == "..") {
        errnoOut = EINVAL;
        return false;
    }
    const std::string folder = m_unitFolder.empty() ? NerSystemdUnitFolder(NerSystemdScope::User) : m_unitFolder;
    // A file that is already gone counts as deleted, so a repeated removal succeeds.
    if (::unlink((folder + "/" + unit).c_str()) == 0 || errno == ENOENT)
        return true;
    errnoOut = errno;
    return false;
}

bool CKrRecordingSchedulerBackend::Run(const std::vector<std::string>& argv, const std::string& input,
                                       KrProgramRun& run, int& errnoOut) {
    // Recorded before the outcome is decided, so calls that fail are in the list too.
    m_calls.push_back(argv);
    run = KrProgramRun();
    errnoOut = 0;
    if (argv.empty() || argv[0] == m_sUnstartable) {
        errnoOut = ENOENT;
        return false;
    }
    run.exitStatus = 0;
    // Whole argument vectors are compared: crontab with other arguments ends in the last branch as
    // a program that cannot be started.
    if (argv == std::vector<std::string>{"crontab", "-l"}) {
        if (m_bHasCrontab) {
            run.out = m_crontab;
        } else {
            run.exitStatus = 1;
            // Has to contain the words IsNoCrontab searches for, or ReadCrontab would report a
            // failure.
            run.err = "no crontab for tester\n";
        }
    } else if (argv == std::vector<std::string>{"crontab", "-"}) {
        m_crontab = input;
        m_bHasCrontab = true;
    } else if (argv[0] == "systemctl") {
        if (m_bNoUserManager) {
            run.exitStatus = 1;
            // KrDeleteSchedulerTask recognises a missing user manager by the start of this text.
            run.err = "Failed to connect to bus: No medium found\n";
        } else if (argv.size() == 5 && argv[1] == "--user" && argv[2] == "disable" && argv[3] == "--now") {
            // The erase is both the removal and the test for presence, so disabling the same timer
            // a second time fails with exit status 1.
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
    // Built on the first call with the bare program names and kept until the process ends, even
    // while another back end is set.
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
    // Reset first, so a failure leaves the task closed and KrGetTaskCommand refuses it.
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
        // The match is byte for byte on the UTF-8 text, blanks and a trailing "\r" included. The
        // crontab is read afresh here, so a line removed since the listing is not found.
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
    // A command starting with an empty quoted word gets here with no program; the output strings
    // are left untouched.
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
        // next lies behind the "\n" and end before it: the comparison leaves the line end out, the
        // copy takes it along. In "# jobs\n0 5 * * * krcli\n" the first line has end 6 and next 7,
        // and deleting the second keeps exactly 7 bytes.
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        // Testing the name with IsCommandLine keeps comments, blank lines and settings from being
        // deleted by their text. Identical command lines all match and go together.
        if (text.compare(at, end - at, name) == 0 && IsCommandLine(name))
            bFound = true;
        else
            kept.append(text, at, next - at);
        at = next;
    }
    // Without a match the crontab is not written at all.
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
    // This must come before the unit file is deleted: systemctl disable fails for a unit whose
    // file does not exist. --now also stops a timer that is running.
    if (!backend.Run({"systemctl", "--user", "disable", "--now", unit}, {}, run, err)) {
        sErr.Format(u"Failed to create an instance of ITaskService: %x\n", err);
        return false;
    }
    // The program ran but refused, for instance for an unknown timer; the unit file is then left
    // in place. The caller gets only the exit status, while systemctl's own first error line goes
    // to the log.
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
    // Makes the user manager forget the deleted file. The result is not looked at, because the
    // timer is already disabled and its file gone.
    backend.Run({"systemctl", "--user", "daemon-reload"}, {}, run, err);
    return true;
}

bool KrIsKorvelanTaskProgram(const CStringW& sProgram) {
    // Without a slash ReverseFind gives -1, so Mid starts at 0 and takes the whole string.
    // "/usr/bin/KrCli" gives "KrCli" and is ours; "/opt/korvelan/run.sh" gives "run.sh" and is
    // not.
    const int slash = sProgram.ReverseFind(u'/');
    const CStringW file = sProgram.Mid(slash + 1);
    return file.CompareNoCase(u"korvelan") == 0 || file.CompareNoCase(u"krcli") == 0;
}

std::string KrSchedulerTimerUnit(const CStringW& sName) {
    std::string unit = NerWideToUtf8(sName).GetString();
    for (char& c : unit) {
        // Only ASCII letters change; the bytes of other UTF-8 characters lie outside this range
        // and stay as they are.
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
        // A line that has vanished or has no readable command is passed over, which keeps it in
        // the crontab.
        if (!KrActivateTask(names[i], task, sErr) || !KrGetTaskCommand(&task, program, parameters, sErr))
            continue;
        if (KrIsKorvelanTaskProgram(program))
            ours.push_back(names[i]);
    }
    // ask is called at most once, and only when there is something to delete; it must then hold a
    // callable, as an empty std::function throws.
    if (ours.empty() || !ask(ours.front()))
        return;
    for (const CStringW& name : ours) {
        CStringW sErr;
        // Each deletion reads and rewrites the crontab by itself, so one failure is logged and the
        // remaining lines are still tried.
        if (KrDeleteTask(name, sErr))
            NerMainLog().Printf(u"Tasks: deleted task: %s\n", name);
        else
            NerMainLog().Printf(u"Tasks: cannot delete task: %s: %s\n", name, sErr);
    }
}

void KrDeleteOldTimerTasks() {
    for (const char16_t* name : kKrOldTimerTasks) {
        CStringW sErr;
        // A timer that was never installed also ends in the failure branch; it is logged and the
        // loop goes on to the next name.
        if (KrDeleteSchedulerTask(CStringW(name), sErr))
            NerMainLog().Printf(u"Tasks: deleted task: %s\n", name);
        else
            NerMainLog().Printf(u"Tasks: cannot delete task: %s: %s\n", name, sErr);
    }
}

} // namespace NER
