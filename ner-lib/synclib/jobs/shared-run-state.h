// What the programs on one profile share to see each other's running jobs: the shared run-state
// table, the running-job counter with its mutex, the shutdown signal, and the names of the
// programs' single-instance locks.
//
//   - The table is a named block of 255 records of 256 bytes and 2 spare bytes (65282): per job
//     its name (UTF-8, at most 99 bytes, zero-terminated), run state, result, percent (-1
//     none), error and conflict counts (little-endian) and the file name of its last job log
//     (UTF-8, at most 141 bytes). The records in use are a prefix: the first empty name ends
//     it. The runners make it at their start and hold it; the window program opens it when it
//     publishes or polls. The program that runs a job writes its record; the others read it.
//   - The counter is one shared 32-bit number that every job run raises while it runs, changed
//     under its named mutex.
//   - The shutdown signal is one shared 32-bit number that the runner program's stop step sets
//     to 1 to make every program on the profile stop.
//
// Every name is made from a hash of the profile folder, so the programs of one profile meet
// and those of another profile never do. The objects are made for the profile's owner alone:
// no other user can open the table, the counter or the signal, forge a job's state or stop the
// programs. An object that someone else made first under a name is refused when it is opened
// (the named-object layer trusts only objects of the caller or root): a shutdown signal that
// another user planted is never read as raised, and a table he planted is not used.
//
// A job name longer than the record's 99 bytes is cut at a UTF-8 character boundary and ends
// with "~" and eight hexadecimal digits of a hash of the whole name, so two long names that
// begin alike keep two records; records are matched to jobs by that form, without regard to
// case.
//
// Threads: the table's users in one program (the poll on the UI thread, the publish at the end
// of each run on its worker) are serialised by the settings storage lock and by the
// connection's own lock; the counter's changes by its named mutex; KrMustShutDown and the
// counter may be asked from any thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/system/ner-sharedmem.h"
#include "platform/types.h"

namespace NER {

class CKorvelanSettings;
class CSyncJobFromList;

constexpr int kKrRunStateRecords = 255;
constexpr int kKrRunStateRecordSize = 256;
constexpr DWORD kKrRunStateTableSize = kKrRunStateRecords * kKrRunStateRecordSize + 2; // 65282
constexpr int kKrRunStateNameBytes = 100; // with the terminating zero
constexpr int kKrRunStateTextOffset = 114;
constexpr int kKrRunStateTextBytes = 142; // with the terminating zero

// The profile folder's tag in the object names: 32 hexadecimal digits of its SHA-256.
CStringW KrProfileObjectTag();
// "Global\KrSharedJobRunState-" (the console runner's, a service's) or "KrSharedJobRunState-"
// (the runner program's, the user's session) followed by the tag.
CStringW KrSharedRunStateName(bool bGlobal);
// The one-instance mutexes of the runners: the job-server runner's ("...F000-") or the local
// runner's ("...F001-"), followed by the tag.
CStringW KrRunnerInstanceName(bool bJobServerRunner);
// The window program's instance name (its window class too) and its mutex ("Local\" + name).
CStringW KrProgramInstanceName(bool bPortable);
CStringW KrProgramInstanceMutexName(bool bPortable);
CStringW KrShutDownSignalName();
CStringW KrRunJobCountName();
CStringW KrRunJobCountMutexName();

// The form of a job's name in its record (see above), UTF-8, at most 99 bytes.
CStringA KrRunStateRecordName(const CStringW& sJobName);

// A named shared 32-bit number. The object opens the block at its first use and closes it when
// it goes.
class KrSharedCounter {
public:
    explicit KrSharedCounter(const CStringW& sName) : m_sName(sName) {}
    ~KrSharedCounter() = default;
    KrSharedCounter(const KrSharedCounter&) = delete;
    KrSharedCounter& operator=(const KrSharedCounter&) = delete;

    // The value, or 0 when no block of that name exists or it cannot be opened.
    int32_t Get();
    // Makes the block (its creator's alone) or opens it, and adds 1 or takes 1 away; nNew is -1
    // until then. The step is not atomic among programs: callers hold the counter's mutex.
    bool Increment(int32_t& nNew, DWORD& eErr, CStringW& sErr);
    bool Decrement(int32_t& nNew, DWORD& eErr, CStringW& sErr);
    // Makes or opens the block and stores the value.
    bool Set(int32_t value, DWORD& eErr, CStringW& sErr);

private:
    bool ConnectForChange(DWORD& eErr, CStringW& sErr);

    CStringW m_sName;
    CSharedMemory m_memory;
};

// The shutdown signal was raised (opened afresh at every call); the first time logs so.
bool KrMustShutDown();
// The runner program's stop step: makes the signal (the profile owner's alone) and raises it.
// The object holds the signal up while it lives.
bool KrRaiseShutDownSignal(KrSharedCounter& signal, DWORD& eErr, CStringW& sErr);

// The runners at their start: make the table of their kind (bGlobal: the console runner) or
// attach to the live one, and hold it for the program's life.
bool KrCreateSharedRunState(bool bGlobal, DWORD& eErr, CStringW& sErr);
// The runners at their end: the table is let go.
void KrCloseSharedRunState();

// Whether a table is open in this program or exists under either name: without one a
// publication has nothing to write, nor a writer to be ordered against.
bool KrSharedRunStateReachable();
// Writes the job's state to its record when this program runs the job; else takes the other
// program's counts (and, unless bKeepText, the new log name) of the job from it. With bWithText
// the job's last log name is written too. Nothing happens in a program that reports to a job
// server, or when the table cannot be opened.
void KrPublishRunState(CSyncJobFromList* pJob, bool bKeepText, bool bWithText);
// Removes the job's record; the records after it move up.
void KrRemoveFromSharedRunState(CSyncJobFromList* pJob);
// The window program's poll on each timer tick: every record of a job of the list is published
// or taken over; the runner's jobs get their state, result and percent from their records.
// Without a table the runner's jobs go back to not analysed.
void KrPollSharedRunState(CKorvelanSettings& settings);

} // namespace NER

using NER::kKrRunStateNameBytes;
using NER::kKrRunStateRecords;
using NER::kKrRunStateRecordSize;
using NER::kKrRunStateTableSize;
using NER::kKrRunStateTextBytes;
using NER::kKrRunStateTextOffset;
using NER::KrCloseSharedRunState;
using NER::KrCreateSharedRunState;
using NER::KrMustShutDown;
using NER::KrPollSharedRunState;
using NER::KrProfileObjectTag;
using NER::KrProgramInstanceMutexName;
using NER::KrProgramInstanceName;
using NER::KrPublishRunState;
using NER::KrSharedRunStateReachable;
using NER::KrRaiseShutDownSignal;
using NER::KrRemoveFromSharedRunState;
using NER::KrRunJobCountMutexName;
using NER::KrRunJobCountName;
using NER::KrRunnerInstanceName;
using NER::KrRunStateRecordName;
using NER::KrSharedCounter;
using NER::KrSharedRunStateName;
using NER::KrShutDownSignalName;
