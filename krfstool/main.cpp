// The program's entry: the arguments as the kernel gave them, turned into the program's text by
// the lossless name codec (so a path that is not UTF-8 reaches its file unchanged).
#include "krfstool/krfstool.h"
#include "windows/system/NerCrashReporter.h"
#include "portable/system/ner-path.h"
#include "synclib/startup/profile-options.h"

int main(int argc, char** argv) {
    // A crash in this program starts it again as its own crash reporter.
    int reporterExit = 0;
    if (NER::NerCrashReporterMain(argc, argv, reporterExit))
        return reporterExit;
    NerCmdLineArgs args;
    for (int i = 1; i < argc; ++i)
        args.m_args.Add(NER::NerPathFromNative(argv[i]));
    // The words are the program's now: their secrets leave the process's arguments.
    NER::KrProtectProcessSecrets(argc, argv);
    return NER::KrfstoolWMain(args);
}
