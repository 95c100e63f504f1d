// kr-runner's entry: the arguments as the kernel gave them, turned into the program's text by
// the lossless name codec, and the program's own hooks.
#include "kr-runner/runner/start-up.h"
#include "portable/system/ner-path.h"
#include "windows/system/NerCrashReporter.h"

int main(int argc, char** argv) {
    // A crash in this program starts it again as its own crash reporter.
    int reporterExit = 0;
    if (NER::NerCrashReporterMain(argc, argv, reporterExit))
        return reporterExit;
    NerCmdLineArgs args;
    for (int i = 1; i < argc; ++i)
        args.m_args.Add(NER::NerPathFromNative(argv[i]));
    return NER::KrRunnerWinMain(args, NER::KrDefaultRunnerHooks());
}
