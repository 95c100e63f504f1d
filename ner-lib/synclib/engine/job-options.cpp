/*
 * Overwrites the options that depend on a job's direction. Type 0 gets a 50 percent change limit
 * and excludes hidden and system files; every other value, even one outside 1 and 2, gets the
 * one-way set.
 */
#include "synclib/engine/job-options.h"

namespace NER {

void CJobOptions::SetJobType(int32_t type) {
    Direction = type;
    PropagateDeletions = true;
    SavePreviousVersion = true;
    CopyLockedFiles = true;
    EstimateRequiredSpace = true;
    if (type != 0) {
        LimitChangesPercent = 100;
        LimitChanges = false;
        Filters.ExcludeHidden = false;
        Filters.ExcludeSystem = false;
        CopyCreateTime = true;
    } else {
        LimitChanges = true;
        LimitChangesPercent = 50;
        Filters.ExcludeHidden = true;
        Filters.ExcludeSystem = true;
        CopyCreateTime = false;
    }
}

} // namespace NER
