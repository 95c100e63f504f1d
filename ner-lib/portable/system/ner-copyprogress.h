// The progress sink that long operations report to and ask whether they should stop. The sleeps
// of the time services only ask; the sync engine's copy operations grow the interface with what
// they report.
//
// One sink serves one operation; whether it may be called from several threads is the
// implementation's to say.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress {
public:
    virtual ~ICopyProgress() = default;

    // True when a stop of the operation has been asked for and is not deferred; eErr is then 13
    // and sErr "stopped by " or "hard-stopped by " and the name of whoever asked. False when no
    // stop is pending, and then neither is touched.
    virtual bool CheckStop(DWORD& eErr, CStringW& sErr) = 0;
};

} // namespace NER

using NER::ICopyProgress;
