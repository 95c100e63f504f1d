// The schedule dialog: the modal dialog in which the user edits a job's time schedule as five
// texts (minute, hour, day of the week, day of the month, month), checks them with a table of the
// next runs and confirms. It edits a copy; the record handed in changes only when the user
// confirms with OK, and then holds the parsed and normalised schedule.
//
// Threads: the UI thread that owns the parent window.
#pragma once

#include <cstdint>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "synclib/engine/time-schedule.h"

namespace NER {

// Runs the schedule dialog over hParent for the schedule given. True when the user confirmed
// with OK: the schedule then holds the new values. False (Cancel, closing the window) leaves it
// untouched.
bool KrEditSchedule(HWND hParent, KrTimeSchedule& schedule);
// The same, with the job's name in the title ("Schedule for " and the name).
bool KrEditSchedule(HWND hParent, KrTimeSchedule& schedule, const CStringW& sJobName);

} // namespace NER

using NER::KrEditSchedule;
