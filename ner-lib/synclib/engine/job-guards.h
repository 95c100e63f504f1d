// The flags of a job that the folder locks and the state file set during a run and that the job
// list and the window program read after it or set before the next one: the run was refused by
// a foreign lock (with the run mode it had then), the user chose to override such a lock, a state
// file was found damaged, and the user chose to delete damaged state files.
//
// The job record of the engine frame does not carry them yet, so each job's flags are kept here,
// in a process-wide table keyed by the job, until the job gives them up (KrForgetJobGuards, which
// the job's destructor calls, so a job made again under the same address never finds the flags
// of its predecessor). When the job record carries these members, this table goes and the
// callers use the members.
//
// Threads: the table is guarded by its own mutex; the flags are atomic, so the job's worker
// thread, the job list and the window program may read and set them at any time.
#pragma once

#include <atomic>
#include <cstdint>

namespace NER {

class CSyncJob;

struct KrJobGuards {
    // A foreign lock refused a lock of the run; the job list clears it.
    std::atomic<bool> m_bBlocked{false};
    // The run mode at the refusal; 0 whenever a lock of the run succeeds.
    std::atomic<int32_t> m_nBlockedRunMode{0};
    // The user's choice: delete a foreign lock instead of stopping.
    std::atomic<bool> m_bOverrideLock{false};
    // A state file could not be opened or parsed and the user had not chosen to delete it.
    std::atomic<bool> m_bCorruptState{false};
    // The user's choice: a damaged state file is deleted and the side starts from no state.
    std::atomic<bool> m_bDeleteCorruptState{false};
};

// The job's flags, made at the first call; the reference stays valid until KrForgetJobGuards.
KrJobGuards& KrGuardsOf(const CSyncJob& job);
void KrForgetJobGuards(const CSyncJob& job);

} // namespace NER

using NER::KrForgetJobGuards;
using NER::KrGuardsOf;
using NER::KrJobGuards;
