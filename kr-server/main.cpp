// The program's entry: the arguments as the kernel gave them, turned into the program's text by
// the lossless name codec.
#include "kr-server/core/accounts-cli.h"
#include "kr-server/core/entry.h"
#include "windows/system/NerCrashReporter.h"
#include "portable/system/ner-path.h"

int main(int argc, char** argv) {
    // A crash in this program starts it again as its own crash reporter.
    int reporterExit = 0;
    if (NER::NerCrashReporterMain(argc, argv, reporterExit))
        return reporterExit;
    NerCmdLineArgs args;
    for (int i = 1; i < argc; ++i)
        args.m_args.Add(NER::NerPathFromNative(argv[i]));
    NER::KrHideAccountSecrets(argc, argv);
    return NER::KrServerWMain(args);
}
