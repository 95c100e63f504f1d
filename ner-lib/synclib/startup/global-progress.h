// CbGlobalProgress: the progress sink of work done outside any job (loading the job list, the
// update check, the start-up code). It never asks the work to stop, lets every step go on and
// writes each message as one line "GP: <text>" into the main log; the rest keeps the sink's
// defaults. One instance serves the whole process.
//
// Threads: any thread may use the instance; the main log serialises the lines.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/system/ner-copyprogress.h"
#include "platform/types.h"

namespace NER {

class CbGlobalProgress : public ICopyProgress {
public:
    // Always true: the work goes on; eErr and sErr are left as they are.
    bool OnProgress(LONGLONG nBytesDone, int flags, DWORD& eErr, CStringW& sErr) override;
    // Always false: nothing stops work that no job owns.
    bool CheckStop(DWORD& eErr, CStringW& sErr) override;
    // "GP: %s\n" with the text into the main log, whatever the level.
    void Message(int level, const CStringW& sText) override;
};

// The process's instance.
CbGlobalProgress& KrGlobalProgress();

} // namespace NER

using NER::CbGlobalProgress;
using NER::KrGlobalProgress;
