// The stored forms of a job group (synclib/jobs/job-group.h): the Tix object "Group" of the
// readable job lists, the same object as the older group list file wrote it (its members as a
// string list), and the Tic record of the default job list, which holds only the name, the type
// and the members; the actions, the period and the schedule of a group live in the Tix form
// alone.
//
// Tix: "Name" when not empty, "Type" and the numbers when not 0, "TimerIntervalHours" when not
// 2 (every one with bWriteAll), "JobsInGroup" always, "Schedule" only when not empty (also with
// bWriteAll). The reader reads over the values held, also the older "OnTimer_Hour" and
// "OnTimer_Min"; a member named twice fails the read ("key already in Set CString: " and the
// name), except in the older file, where it is kept once.
//
// Tic: "[", 'n' the name, 't' the type, 'j' "(" the members ")", "]". A type of 0 is taken from
// the name at "]" ("All Jobs" 1, "Sync Jobs" 2, "Backup Jobs" 3, exact letters).
//
// Threads: plain functions over the caller's group, on the thread that owns it.
#pragma once

#include "portable/base/ner-string.h"
#include "synclib/jobs/job-group.h"

namespace NER {

class CNerStream;

bool KrJobGroupPutTix(const CJobGroup& g, CNerStream& s, bool bWriteAll, int level, DWORD& eErr,
                      CStringW& sErr);
bool KrJobGroupGetTix(CJobGroup& g, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool KrJobGroupGetTixFromGroupList(CJobGroup& g, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool KrJobGroupPutTic(const CJobGroup& g, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool KrJobGroupGetTic(CJobGroup& g, CNerStream& s, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrJobGroupGetTic;
using NER::KrJobGroupGetTix;
using NER::KrJobGroupGetTixFromGroupList;
using NER::KrJobGroupPutTic;
using NER::KrJobGroupPutTix;
