// KrSessionFrame: the end-of-session and power handling that every program's frame shares: the
// main window's frame derives it through the common frame part, and the runner's simulations of
// log-off, sleep and resume call the same handlers. The handlers keep the process-wide flags
// (shutting down, session query seen) and hand the real work to the frame's hooks: the
// program's own log-off sequence with its shutdown, and its sleep and wake handling.
//
// On Linux the messages come from the desktop layer's power events (logind's PrepareForShutdown
// and PrepareForSleep): WM_QUERYENDSESSION then WM_ENDSESSION when the system shuts down,
// WM_POWERBROADCAST 4 before the computer sleeps and 7 after it woke. They are sent, so the
// power event waits until the handler has returned: the sleep hook returns only when the jobs
// have stopped.
//
// Threads: the UI thread only (the frame's thread); the flags below are written there.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

// Set when the session was asked whether it may end, cleared once the end of the session has
// been handled; the log-off sequence reads it.
extern bool g_bKrSessionQuerySeen;

class KrSessionFrame {
public:
    KrSessionFrame() = default;
    virtual ~KrSessionFrame() = default;
    KrSessionFrame(const KrSessionFrame&) = delete;
    KrSessionFrame& operator=(const KrSessionFrame&) = delete;

    // ---- the handlers (message-map arguments) ----
    // Logs, notes the query and lets the session end: result 1.
    LRESULT OnQueryEndSession(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // wParam true: the frame's state saved, then the log-off hook, then the query forgotten.
    // wParam false (the session goes on after all): logged, and the program is no longer
    // shutting down. Result 0.
    LRESULT OnEndSession(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Suspend codes (0, 4, 9) go to the sleep hook, resume codes (6, 7, 18) to the wake hook,
    // every other code is only logged. Handled, result 0.
    LRESULT OnPowerSleep(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    // ---- what the program's frame gives ----
    virtual void SaveState() = 0;
    // The program's log-off sequence: its log-off jobs, then its own shutdown.
    virtual void OnLogoffHook();
    // Stops the jobs before the computer sleeps; returns when they have stopped.
    virtual void OnSleepHook();
    // The computer woke up.
    virtual void OnWakeHook();
};

// Logs "Command: Help -> Crash\n" and then fails as an unhandled fault of the program's own
// code does, so that the crash handling (the crash text and the crash report) can be tried.
[[noreturn]] void KrSimulateCrash();

} // namespace NER

using NER::g_bKrSessionQuerySeen;
using NER::KrSessionFrame;
using NER::KrSimulateCrash;
