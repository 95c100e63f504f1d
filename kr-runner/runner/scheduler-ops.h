// The old scheduler entries. Earlier set-ups could start the programs from the user's crontab
// or from systemd user timers; the installer removes such entries. Five operations: list the
// user's crontab command lines (each line's own text is its task name), open one of them, read
// the program and parameters of an open one, delete one by its name (every other byte of the
// crontab is written back as it was), and delete a systemd user timer by its task name
// ("Korvelan Starter Delayed" is the unit "korvelan-starter-delayed.timer"). Which crontab lines
// are ours is KrIsKorvelanTaskProgram's: the program's file name is "korvelan" or "krcli",
// without regard to case.
//
// The programs (crontab, systemctl) run behind a seam, IKrSchedulerBackend: the real one starts
// them from an argument vector, never through a shell, with a bounded wait; the recording one
// keeps a crontab text and a set of timers in memory and records every call, for tests.
// Everything runs as the calling process's user: the callers switch to the user first.
//
// Threads: any one thread at a time; the back end in use is set before the operations run.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"

namespace NER {

// The timers the stop sequence removes.
constexpr const char16_t* kKrOldTimerTasks[] = {u"Korvelan Starter Delayed", u"Korvelan Starter Elevated",
                                                 u"KrRunner Starter Delayed"};

// What one program run gave: its exit status and what it wrote.
struct KrProgramRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

class IKrSchedulerBackend {
public:
    virtual ~IKrSchedulerBackend() = default;
    // Runs argv (argv[0] "crontab" or "systemctl") with input on its standard input; false with
    // the errno when the program could not be run to its end.
    virtual bool Run(const std::vector<std::string>& argv, const std::string& input, KrProgramRun& run,
                     int& errnoOut) = 0;
    // Deletes the unit file of that name from the user's unit folder; a missing file is no
    // failure. False with the errno.
    virtual bool RemoveUserUnitFile(const std::string& unit, int& errnoOut) = 0;
};

// The real programs. The paths are looked up in PATH when bare names are given (tests hand
// fakes).
class CKrSystemSchedulerBackend : public IKrSchedulerBackend {
public:
    CKrSystemSchedulerBackend(std::string crontab = "crontab", std::string systemctl = "systemctl",
                              std::string unitFolder = {});
    bool Run(const std::vector<std::string>& argv, const std::string& input, KrProgramRun& run,
             int& errnoOut) override;
    bool RemoveUserUnitFile(const std::string& unit, int& errnoOut) override;

private:
    std::string m_crontab;
    std::string m_systemctl;
    std::string m_unitFolder;
};

// A crontab and timers in memory; every call is recorded.
class CKrRecordingSchedulerBackend : public IKrSchedulerBackend {
public:
    bool Run(const std::vector<std::string>& argv, const std::string& input, KrProgramRun& run,
             int& errnoOut) override;
    bool RemoveUserUnitFile(const std::string& unit, int& errnoOut) override;

    bool m_bHasCrontab = true;
    std::string m_crontab;
    std::set<std::string> m_timers;
    // A program that cannot be started (its errno), or a user manager that cannot be reached.
    std::string m_sUnstartable;
    bool m_bNoUserManager = false;
    std::vector<std::vector<std::string>> m_calls;
    std::vector<std::string> m_removedUnitFiles;
};

// An opened crontab entry: its line's text.
struct KrSchedulerTask {
    bool bOpen = false;
    CStringA line;
};

IKrSchedulerBackend& KrSchedulerBackendInUse();
// Null puts the system's back end back.
void KrSetSchedulerBackend(IKrSchedulerBackend* pBackend);

// The user's crontab command lines in file order (comments, blank lines and variable settings
// are none); true with an empty list when the user has no crontab; false when crontab cannot
// be run or fails otherwise.
bool KrEnumTaskNames(CNerArray<CStringW>& names);
bool KrActivateTask(const CStringW& sName, KrSchedulerTask& task, CStringW& sErr);
bool KrGetTaskCommand(const KrSchedulerTask* pTask, CStringW& sProgram, CStringW& sParameters, CStringW& sErr);
bool KrDeleteTask(const CStringW& sName, CStringW& sErr);
bool KrDeleteSchedulerTask(const CStringW& sName, CStringW& sErr);

// The installer's walk over the old entries: every crontab line whose program is ours is
// deleted once the user answered Yes (ask gets the first such line's name; true for Yes). A
// No, no answer or no such line keeps every line. Each deletion is logged.
void KrDeleteOldKorvelanTasks(const std::function<bool(const CStringW& sFirstTask)>& ask);
// The stop sequence's step: the three named timers go, each logged.
void KrDeleteOldTimerTasks();

// Whether a task's program is one of ours: its file name is "korvelan" or "krcli" (no case).
bool KrIsKorvelanTaskProgram(const CStringW& sProgram);
// The systemd unit of a timer task: lower case, spaces as "-", ".timer" appended.
std::string KrSchedulerTimerUnit(const CStringW& sName);

} // namespace NER

using NER::CKrRecordingSchedulerBackend;
using NER::CKrSystemSchedulerBackend;
using NER::IKrSchedulerBackend;
using NER::kKrOldTimerTasks;
using NER::KrActivateTask;
using NER::KrDeleteOldKorvelanTasks;
using NER::KrDeleteOldTimerTasks;
using NER::KrDeleteSchedulerTask;
using NER::KrDeleteTask;
using NER::KrEnumTaskNames;
using NER::KrGetTaskCommand;
using NER::KrIsKorvelanTaskProgram;
using NER::KrProgramRun;
using NER::KrSchedulerBackendInUse;
using NER::KrSchedulerTask;
using NER::KrSchedulerTimerUnit;
using NER::KrSetSchedulerBackend;
