// The stop signals of the console programs: SIGINT and SIGTERM are blocked in the calling
// thread, and so in every thread it starts later, and handed to one thread of their own that
// waits for them with sigwait and calls the program's handler. A signal handler proper may take
// no lock and write no log; this handler runs on an ordinary thread and may do both.
//
// Threads: start and stop from the program's main thread, start before any other thread is
// made (a thread made earlier keeps the signals unblocked and could be the one they kill).
// The handler is called on the signal thread, one signal after the other.
#pragma once

namespace NER {

using NerStopSignalHandler = void (*)(int signal);

// What NerStartStopSignalThread gives: the signals could not be blocked (each on its own),
// or the thread could not be made.
enum class NerStopSignalStart { Started, SigintNotBlocked, SigtermNotBlocked, NoThread };

// Blocks SIGINT, then SIGTERM, and starts the thread. When it runs already, only the handler
// is replaced.
NerStopSignalStart NerStartStopSignalThread(NerStopSignalHandler pfnHandler);
// Ends the thread and waits for it; nothing when none runs. The signals stay blocked.
void NerEndStopSignalThread();
bool NerStopSignalThreadRunning();

} // namespace NER

using NER::NerEndStopSignalThread;
using NER::NerStartStopSignalThread;
using NER::NerStopSignalHandler;
using NER::NerStopSignalStart;
using NER::NerStopSignalThreadRunning;
