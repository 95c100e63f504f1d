// The end of the user's session in the main window program: the log-off sequence (the jobs set
// to run at log-off, run before the program ends), the end-task check, and the watch that brings
// the session's and the computer's events to the main window.
//
// On this system the end comes three ways: logind's PrepareForShutdown, which the desktop layer
// hands the main window as WM_QUERYENDSESSION and WM_ENDSESSION (platform-gui/shell/
// session-events.h); SIGTERM or SIGHUP from the session or the service manager, which arrives
// as WM_ENDSESSION without the query (platform-gui/shell/session-signals.h): the emergency
// path, with no time for jobs; and the debug entry. While the log-off jobs run the program holds
// logind's shutdown delay lock with the reason "Synchronizing on logoff", in place of a shutdown
// block reason; logind waits for it at most its InhibitDelayMaxSec, which is logged.
//
// Windows' AutoEndTasks, which ends programs before their log-off work is done, has no
// counterpart here: its flag stays clear and its question is never asked.
//
// Threads: the UI thread only.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// Whether the desktop ends tasks automatically at log-off: never set on this system.
extern bool g_bKrAutoEndTasks;

// The log-off sequence: stops and waits for all jobs, runs the log-off jobs one run after the
// other while logind is held back (only when the session was asked first), has the main window
// closed with exit code 0, and waits for the jobs again.
void KrOnLogoff();
// The check for the desktop's end-task setting, with the text that names the log-off jobs.
void KrCheckAutoEndTasks(const CStringW& sText);

// Starts (and stops) the power and session events and the end signals for the main window;
// failures are logged, the program goes on without them.
void KrStartSessionWatch();
void KrStopSessionWatch();

} // namespace NER

using NER::g_bKrAutoEndTasks;
using NER::KrCheckAutoEndTasks;
using NER::KrOnLogoff;
using NER::KrStartSessionWatch;
using NER::KrStopSessionWatch;
