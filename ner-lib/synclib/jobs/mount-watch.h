// Folder connect on this system: mounts and unmounts are seen by polling the kernel's mount
// table (/proc/self/mountinfo). A change of the table asks every monitored job's waiting
// monitors to retry their connection at once; a side whose folder is now held by another mount
// (a volume mounted on it or below which it lies, or unmounted from under it) also has its
// current connection ended, so that the monitor connects again and the job sees the folder
// connect (its on-folder-connect run, or the full analysis of a job on file change).
//
// Threads: the job list's thread (the automatic-run decision polls on every tick); the flags it
// sets are the monitors' atomics.
#pragma once

#include <string>
#include <vector>

#include "platform/mounts.h"

namespace NER {

class CKorvelanSettings;

// Compares the two tables and signals the jobs' monitors; true when the tables differ.
bool KrApplyMountChanges(CKorvelanSettings& settings, const std::vector<NerMountEntry>& before,
                         const std::vector<NerMountEntry>& after);
// Reads the running system's table and applies what changed since the last poll (the first
// poll only remembers the table).
void KrPollMountChanges(CKorvelanSettings& settings);

} // namespace NER

using NER::KrApplyMountChanges;
using NER::KrPollMountChanges;
