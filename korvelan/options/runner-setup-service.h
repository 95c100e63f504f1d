// The service steps of the runner set-up's save, apart from the wizard: the service layer's
// header cannot stand beside the window headers, so the wizard reaches it through these.
//
// Threads: the caller's; each call blocks it for up to 30 seconds.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Stops the service (up to 30 s) and deletes it. False with the service layer's text when that
// failed; bAbsent then tells whether there was no such service to remove.
bool KrRunnerSetupRemoveService(const CStringW& sService, bool& bAbsent, DWORD& eErr, CStringW& sErr);
// Starts the service and waits up to 30 s for it to run; false with the layer's text.
bool KrRunnerSetupStartService(const CStringW& sService, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrRunnerSetupRemoveService;
using NER::KrRunnerSetupStartService;
