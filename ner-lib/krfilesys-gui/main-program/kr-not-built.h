// The one note every window program writes when a call reaches a part of the program that this
// build does not hold yet: "<name>: not in this build", once per name and process, into the main
// log. The caller then does nothing (a menu entry stays greyed, a command returns at once), so the
// log shows each missing piece once however often the user tries it.
//
// Threads: any; the set of names already logged is guarded by a lock.
#pragma once

namespace NER {

// Logs "<szName>: not in this build" the first time the name is given; true when it logged now.
bool KrLogNotInThisBuild(const char16_t* szName);
// Whether the name was logged already (tests, and callers that grey an entry).
bool KrWasLoggedNotInThisBuild(const char16_t* szName);
// Forgets every name logged, so each is logged again (tests).
void KrResetNotInThisBuildForTesting();

} // namespace NER

using NER::KrLogNotInThisBuild;
using NER::KrResetNotInThisBuildForTesting;
using NER::KrWasLoggedNotInThisBuild;
