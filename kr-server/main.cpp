// The program's entry: the arguments as the kernel gave them, turned into the program's text by
// the lossless name codec.
#include <malloc.h>

#include "kr-server/core/accounts-cli.h"
#include "kr-server/core/entry.h"
#include "windows/system/NerCrashReporter.h"
#include "portable/system/ner-path.h"

int main(int argc, char** argv) {
    // A write's body is a block of up to a few hundred kilobytes, received, written and freed
    // again for every block of a transfer: kept in the heap and not handed back to the kernel at
    // each free, the next block reuses its pages instead of faulting in fresh zeroed ones, which
    // cost a large upload a fifth of its connection's time.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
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
