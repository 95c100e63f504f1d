// kr-runner's entry: the arguments as the kernel gave them, turned into the program's text by
// the lossless name codec, the window layer over the display (X11, or headless under
// KR_GUI_BACKEND=headless), and the program's own hooks. The installer's steps and the waiter
// need no display; without one (the runner as the user's service) the runners run with the
// frame that has no window.
#include <memory>
#include <string>

#include "kr-runner/runner/start-up.h"
#include "platform-gui/backend/layer.h"
#include "platform-x11/choice/backend-choice.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "synclib/startup/profile-options.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows/system/NerCrashReporter.h"

int main(int argc, char** argv) {
    // A crash in this program starts it again as its own crash reporter.
    int reporterExit = 0;
    if (NER::NerCrashReporterMain(argc, argv, reporterExit))
        return reporterExit;
    NerCmdLineArgs args;
    for (int i = 1; i < argc; ++i)
        args.m_args.Add(NER::NerPathFromNative(argv[i]));
    // The words are the program's now: their secrets leave the process's arguments, which every
    // local user can read.
    NER::KrProtectProcessSecrets(argc, argv);

    std::string error;
    std::unique_ptr<NER::gui::INerGuiBackend> backend = NER::gui::NerGuiOpenBackend(error);
    const bool guiUp = backend && NER::gui::NerGuiInitialize(backend.get());
    if (guiUp)
        NER::NerInstallMsgBoxDlgHandler();
    if (error.empty())
        error = "no display";

    NER::KrRunnerHooks hooks = NER::KrDefaultRunnerHooks();
    if (!guiUp)
        hooks.createFrame = [error](CStringW&) {
            NER::NerMainLog().Printf(
                u"=== Kr-Runner: the window layer cannot start (%S): the runner runs without "
                u"its window and tray icon ===\n",
                error.c_str());
            return NER::KrRunnerCreatePlainFrame();
        };
    const int code = NER::KrRunnerWinMain(args, hooks);
    if (guiUp)
        NER::gui::NerGuiShutdown();
    return code;
}
