// The rules for the names of jobs and groups, which share one name space: 1 to 100 characters,
// none of / \ ? < > : * | and the double quote, not "." or "..", not the name of a job or group
// that exists, and not "KR10GroupInfo" (the pseudo-job that carries the groups in a job file).
// The job list applies them wherever a job is created, renamed or cloned, so every job name may
// stand in a file name (job logs, uploaded logs) and in a registry key.
//
// Threads: the checks read the settings object and run on the thread that owns it.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

class CKorvelanSettings;

// The name of the pseudo-job that carries the groups.
constexpr const char16_t* kKrGroupInfoJobName = u"KR10GroupInfo";

// One of the nine characters no job or group name may hold.
bool KrIsForbiddenNameChar(char16_t c);
// The character rules alone (length, the nine characters, "." and "..", the reserved name):
// true when the name may stand in a file name or a key; sErr gets the message otherwise.
bool KrCheckJobNameText(const CStringW& sName, CStringW& sErr);
// All rules for a job name. bIsNew for a new job or a clone; for a rename the job's present
// name, so that changing only its letter case passes the test for an existing job.
bool KrCheckJobName(const CKorvelanSettings& settings, bool bIsNew, const CStringW& sName,
                    const CStringW& sOldName, CStringW& sErr);
// All rules for a group name; the test for an existing group only for a new one.
bool KrCheckGroupName(const CKorvelanSettings& settings, bool bIsNew, const CStringW& sName, CStringW& sErr);

} // namespace NER

using NER::KrCheckGroupName;
using NER::KrCheckJobName;
using NER::KrCheckJobNameText;
using NER::KrIsForbiddenNameChar;
