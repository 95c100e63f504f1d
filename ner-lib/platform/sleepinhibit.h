// Keeping the computer awake while work that must not be cut runs (the sync workers copying
// files): the stand-in for a thread's "system required" execution state. Where logind runs, the
// first holder takes a "sleep" inhibitor lock of logind's ("block" mode) and the last one lets it
// go; where it does not (no systemd, no system bus), holding asks for nothing and the computer's
// own rules stay. libsystemd is reached at run time, so a system without it is no error.
//
// Threads: any thread may take and release; the holders are counted under a process-wide lock,
// and the system bus is spoken to only by the first taker and the last releaser.
#pragma once

namespace NER {

// Counts one more holder; true when logind's inhibitor is held for the process afterwards.
bool NerSleepInhibitAcquire();
// Counts one holder fewer; the last one releases logind's inhibitor.
void NerSleepInhibitRelease();
// The number of holders now (the tests' view).
int NerSleepInhibitHolders();

// Holds the inhibitor for its lifetime.
class CNerSleepInhibit {
public:
    CNerSleepInhibit() { NerSleepInhibitAcquire(); }
    ~CNerSleepInhibit() { NerSleepInhibitRelease(); }
    CNerSleepInhibit(const CNerSleepInhibit&) = delete;
    CNerSleepInhibit& operator=(const CNerSleepInhibit&) = delete;
};

} // namespace NER

using NER::CNerSleepInhibit;
using NER::NerSleepInhibitAcquire;
using NER::NerSleepInhibitHolders;
using NER::NerSleepInhibitRelease;
