// KrExplorerProgress: the explorer's progress sink for file-system work. It keeps no state: a
// message of level 3 or lower goes to the main log; one of level 1 or lower also goes, while
// the main frame exists, to its status bar by a posted "_KR_MSG_UWM_PROGRESS" whose record the
// frame frees (a post that fails frees it at once). Level 2 and 3 reach the log only; levels above 3 are
// dropped. Progress always goes on and file changes are not reported anywhere.
//
// Threads: any thread may call it; it touches no window, it only posts to the frame.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/system/ner-copyprogress.h"

namespace NER {

class KrExplorerProgress : public ICopyProgress {
public:
    bool OnProgress(LONGLONG nBytesDone, int flags, DWORD& eErr, CStringW& sErr) override;
    void Message(int level, const CStringW& sText) override;
};

// The process's instance.
KrExplorerProgress& KrExplorerProgressSink();

} // namespace NER

using NER::KrExplorerProgress;
using NER::KrExplorerProgressSink;
