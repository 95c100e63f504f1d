// krcli's console hooks of the shared sink.
#include "krcli/cl-progress.h"

#include "portable/system/ner-temp.h"
#include "synclib/jobs/run-flags.h"

namespace NER {

namespace {

class ConsoleHooks final : public KrRunnerSinkHooks {
public:
    void ConsoleLine(const CStringW& sLine) override { NerConsolePrintf(u"%s", sLine); }
    void ProgressLine(CSyncJobFromList*, int percent, const CStringW& sText) override {
        if (sText.IsEmpty() || !g_bShowProgress.load())
            return;
        CStringW shown = sText;
        shown.ReplaceChar(u'\x01', u' ');
        NerConsolePrintf(u"%02d%%: %s\n", percent, shown);
    }
    bool NamesSwitches() const override { return true; }
};

ConsoleHooks& Hooks() {
    static ConsoleHooks hooks;
    return hooks;
}

// Before the entry runs: a job's own sink may print before anything asks for the program's.
const bool g_bHooksSet = (KrSetRunnerSinkHooks(&Hooks()), true);

} // namespace

ClProgress& KrcliProgress() {
    (void)g_bHooksSet;
    return KrRunnerProgress();
}

} // namespace NER
