// korvelan: the main window program. The words after the program's name are its command line:
// profile options, run options, a job command (see the usage text, "/help").
#include <memory>
#include <string>

#include "korvelan/main-program/startup.h"
#include "platform-gui/backend/layer.h"
#include "platform-x11/choice/backend-choice.h"
#include "platform/pathcodec.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-thread.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

int main(int argc, char** argv) {
    NerCmdLineArgs args;
    for (int i = 1; i < argc; ++i)
        args.m_args.Add(CStringW(NerPathFromBytes(argv[i]).c_str()));

    std::unique_ptr<NER::gui::INerGuiBackend> backend;
    bool guiUp = false;
    KrStartupHooks hooks = KrDefaultStartupHooks();
    // The display (or the in-memory backend) is opened where the start-up asks for its module,
    // after the profile's log is open, so a missing display is logged there.
    hooks.initModule = [&] {
        std::string error;
        backend = NER::gui::NerGuiOpenBackend(error);
        if (!backend || !NER::gui::NerGuiInitialize(backend.get())) {
            NerMainLog().Printf(u"The window layer cannot start: %S\n",
                                error.empty() ? "no display" : error.c_str());
            return false;
        }
        guiUp = true;
        // A severe error the program meets is shown in its own message box, on this thread.
        NER::NerInstallMsgBoxDlgHandler();
        return true;
    };
    hooks.termModule = [&] {
        if (guiUp)
            NER::gui::NerGuiShutdown();
        guiUp = false;
    };
    // The main thread runs inside the crash guard, with the process's crash handlers.
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, true);
    const int code = KrRunMainProgram(args, SW_SHOWNORMAL, hooks);
    NerThreadCrashGuardLeave(guard);
    return code;
}
