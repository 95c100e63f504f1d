/*
 * Adding a name reports whether it was new, and a group's first member is read without changing
 * the set.
 */
#include "synclib/jobs/job-group.h"

namespace NER {

bool KrNameSet::Add(const CStringW& name) {
    if (Contains(name))
        return false;
    m_map.SetAt(name, 1);
    return true;
}

CStringW KrGroupFirstJobName(const CJobGroup& group) {
    POSITION pos = group.JobsInGroup.GetStartPosition();
    return pos != nullptr ? group.JobsInGroup.GetNext(pos) : CStringW();
}

} // namespace NER
