// A job group: a named set of job names with its own automatic actions. The settings object
// keeps its groups in a map by group name; the groups of types 1 to 3 are the system groups
// (all jobs, two-way jobs, one-way jobs), which the main window program keeps up to date and
// never stores, type 4 a user group. Membership is by name, spelt exactly as the job is named.
// The stored forms of a group are kept apart from the record.
//
// Threads: a plain value without locks, owned by the thread that owns the job list.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "synclib/engine/time-schedule.h"

namespace NER {

enum KrJobGroupType : int32_t {
    KR_GROUP_ALL_JOBS = 1,
    KR_GROUP_SYNC_JOBS = 2,
    KR_GROUP_BACKUP_JOBS = 3,
    KR_GROUP_USER = 4,
};

// A set of names compared exactly (letter case counts); its walk order is the map's bins' order.
class KrNameSet {
public:
    KrNameSet() = default;
    KrNameSet(const KrNameSet& o) { m_map.Copy(o.m_map); }
    KrNameSet& operator=(const KrNameSet& o) {
        m_map.Copy(o.m_map);
        return *this;
    }

    bool Contains(const CStringW& name) const { return m_map.Lookup(name) != nullptr; }
    // False when the name is there already.
    bool Add(const CStringW& name);
    bool Remove(const CStringW& name) { return m_map.RemoveKey(name); }
    void RemoveAll() { m_map.RemoveAll(); }
    uint64_t GetCount() const { return m_map.GetCount(); }
    bool IsEmpty() const { return m_map.IsEmpty(); }

    POSITION GetStartPosition() const { return m_map.GetStartPosition(); }
    // The name at pos; pos moves to the next one.
    const CStringW& GetNext(POSITION& pos) const { return m_map.GetNext(pos)->m_key; }

private:
    CNerMap<CStringW, uint8_t> m_map;
};

class CJobGroup {
public:
    CJobGroup() = default;
    CJobGroup(const CJobGroup&) = default;
    CJobGroup& operator=(const CJobGroup&) = default;

    bool IsSystemGroup() const { return Type >= KR_GROUP_ALL_JOBS && Type <= KR_GROUP_BACKUP_JOBS; }

    CStringW Name;
    KrNameSet JobsInGroup;
    int32_t Type = KR_GROUP_USER;
    int32_t OnStartAction = 0;
    int32_t OnStartDelay = 0;
    int32_t OnLogoutAction = 0;
    int32_t OnTimerAction = 0;
    int32_t TimerIntervalHours = 2;
    int32_t TimerIntervalMinutes = 0;
    int32_t OnScheduleAction = 0;
    KrTimeSchedule Schedule;
};

// The first name of the group's member set in the set's walk order; empty for an empty set.
CStringW KrGroupFirstJobName(const CJobGroup& group);

} // namespace NER

using NER::CJobGroup;
using NER::KrGroupFirstJobName;
using NER::KrNameSet;
using enum NER::KrJobGroupType;
