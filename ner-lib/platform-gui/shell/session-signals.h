// SIGTERM and SIGHUP, with which the session (or the service manager) ends a program that has
// not ended by itself, as the window message of a session that ends without having been asked
// first: WM_ENDSESSION with wParam TRUE and lParam ENDSESSION_CRITICAL, posted to every
// top-level window of the process, so the windows' own thread handles it in its loop. Only the
// first signal is delivered: the windows then end the program; later ones change nothing.
//
// The signal handler itself only writes the signal's number into a pipe; a thread of its own
// reads it and posts the message.
//
// Threads: start and stop on one thread (the UI thread's start-up and teardown); stop puts the
// handlers back that were in place before the start.
#pragma once

#include <string>

namespace NER::gui {

// False (the reason in detail) when the handlers or the thread could not be set up; true at
// once while running.
bool NerGuiStartSessionSignals(std::string& detail);
void NerGuiStopSessionSignals();
// The signal delivered since the start (0: none).
int NerGuiSessionSignalSeen();

} // namespace NER::gui
