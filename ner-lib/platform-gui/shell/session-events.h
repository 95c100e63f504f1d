// The computer's sleep, resume and shutdown (platform/powerevents.h) as the window messages
// the programs' top-level windows expect: WM_POWERBROADCAST with PBT_APMSUSPEND before the
// computer sleeps, PBT_APMRESUMEAUTOMATIC and PBT_APMRESUMESUSPEND after it woke, and
// WM_QUERYENDSESSION followed by WM_ENDSESSION when the system shuts down.
//
// The messages are sent, each window within kNerSessionWaitMs, so the sleep waits (under the
// watcher's delay lock) until the windows have taken the suspend; for the suspend the wait goes
// on past that time while the window's thread still reads its queue (it is stopping its work). A shutdown cannot be refused
// here: a window answering FALSE to WM_QUERYENDSESSION is told the session ends all the same.
//
// Threads: NerGuiDeliverPowerEvent runs on any thread but the windows' own (the watcher's);
// start and stop on one thread, the UI thread's start-up and teardown.
#pragma once

#include <string>

#include "platform/powerevents.h"

namespace NER::gui {

constexpr unsigned kNerSessionWaitMs = 5000;

// Hands one event to every top-level window of the process; false for a shutdown that a
// window would have refused.
bool NerGuiDeliverPowerEvent(NerPowerEvent event);

// Tests shorten the wait; 0 puts kNerSessionWaitMs back. The wait before.
unsigned NerGuiSetSessionWaitForTesting(unsigned ms);

// Starts (and stops) the process's watcher of the power events, delivering them as above.
bool NerGuiStartSessionEvents(const NerPowerEventOptions& options, std::string& detail);
void NerGuiStopSessionEvents();

} // namespace NER::gui
