// The texts of the engine and the job list registered, and the engine's steps put into the
// program-wide table of pass hooks, which every job's run uses:
// the folder locks, the state file, the scan and the filters; the comparison and the decision;
// the execution with its workers, the state and history saves and the end of a run. Every
// program that runs jobs calls it once while it starts, before it loads a language file.
//
// Threads: before any job runs; the table is only read afterwards.
#pragma once

namespace NER {

void KrInstallEngineSteps();

} // namespace NER

using NER::KrInstallEngineSteps;
