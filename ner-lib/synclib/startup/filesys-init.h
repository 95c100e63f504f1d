// The file-system layer's start for a program (KrFileSysInit) and its end (KrFileSysTerm): the
// layer's folders in the profile (cookies, bookmarks), the local server's settings and users (or,
// in the portable profile, its device id file), the installation's secrets, the device
// description, and the list of file-system prototypes in its fixed order, each backend built so
// far and not left out by its "Disable..." policy.
//
// A second KrFileSysInit after a successful one changes nothing and succeeds; a failed one leaves
// the list empty so that a later call may try again.
//
// Threads: one lock serialises KrFileSysInit and KrFileSysTerm; both run while the program
// starts or ends, when no other thread uses the layer.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// bUnattended: no one answers interactive steps (runs never wait for the user, backends refuse
// the browser consent). bFull adds the bookmarks folder and the server settings or device id.
bool KrFileSysInit(const CStringW& sProfileFolder, bool bUnattended, bool bFull, DWORD& eErr, CStringW& sErr);
void KrFileSysTerm();

} // namespace NER

using NER::KrFileSysInit;
using NER::KrFileSysTerm;
