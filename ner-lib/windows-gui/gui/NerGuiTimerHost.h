// The window layer as NerTimer's host: NerTimer starts and kills window timers through it.
// Installed once per process, before the first NerTimer starts (the application module does
// it). Threads: the timers themselves belong to their windows' threads.
#pragma once

#include "windows/system/NerTimer.h"

namespace NER {

// Installs the layer's host (once; later calls change nothing) and returns it.
INerTimerHost* NerInstallWindowTimerHost();

} // namespace NER

using NER::NerInstallWindowTimerHost;
