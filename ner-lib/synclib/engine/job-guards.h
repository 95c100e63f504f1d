// The flags of a job that the folder locks and the state file set during a run and that the job
// list and the window program read after it or set before the next one: the run was refused by
// a foreign lock (with the run mode it had then), the user chose to override such a lock, a state
// file was found damaged, and the user chose to delete damaged state files.
//
// The job record holds them (CSyncJob::m_guards): a job made from another, or made later where
// a destroyed one was, starts with flags of its own, and the runner's step, which asks every job
// of the list for them, takes no lock to find them.
//
// Threads: the flags are atomic, so the job's worker thread, the job list and the window program
// may read and set them at any time.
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

// The job's flags, as long as the job lives.
KrJobGuards& KrGuardsOf(const CSyncJob& job);

} // namespace NER

using NER::KrGuardsOf;
using NER::KrJobGuards;
