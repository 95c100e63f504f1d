/*
 * Returns the job's own flags, writable even through a const job.
 */
#include "synclib/engine/job-guards.h"

#include "synclib/engine/sync-job.h"

namespace NER {

KrJobGuards& KrGuardsOf(const CSyncJob& job) {
    return job.m_guards;
}

} // namespace NER
