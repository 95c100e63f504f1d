// The entry of each window program (korvelan, krexplorer): the command line's words, the display
// opened where the program's start-up asks for its module (after the profile's log is open, so
// a missing display is logged there), severe errors shown in the program's own message box, and
// the main thread run inside the crash guard with the process's crash handlers.
//
// Only a program's main.cpp includes this: it names the X11 back-end choice, which the
// libraries never link.
#pragma once

#include <memory>
#include <string>

#include "platform-gui/api/win-taskbar.h"
#include "platform-gui/backend/layer.h"
#include "platform-x11/choice/backend-choice.h"
#include "platform/pathcodec.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-thread.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

namespace NER {

// hooks: the program's start-up hook record (its initModule and termModule are set here);
// run: int(NerCmdLineArgs&, Hooks&), the program's start-up; launcherEntry: the desktop file
// the program's windows belong to on the desktop's launchers (its progress and tasks show
// there), or null. Returns what run returns.
template <class Hooks, class Run>
int KrWindowProgramMain(int argc, char** argv, Hooks hooks, Run run,
                        const char16_t* launcherEntry = nullptr) {
    NerCmdLineArgs args;
    for (int i = 1; i < argc; ++i)
        args.m_args.Add(CStringW(NerPathFromBytes(argv[i]).c_str()));

    std::unique_ptr<gui::INerGuiBackend> backend;
    bool guiUp = false;
    hooks.initModule = [&] {
        std::string error;
        backend = gui::NerGuiOpenBackend(error);
        if (!backend || !gui::NerGuiInitialize(backend.get())) {
            NerMainLog().Printf(u"The window layer cannot start: %S\n",
                                error.empty() ? "no display" : error.c_str());
            return false;
        }
        guiUp = true;
        if (launcherEntry != nullptr)
            ::NerGuiSetLauncherEntry(launcherEntry);
        NerInstallMsgBoxDlgHandler();
        return true;
    };
    hooks.termModule = [&] {
        if (guiUp)
            gui::NerGuiShutdown();
        guiUp = false;
    };
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, true);
    const int code = run(args, hooks);
    NerThreadCrashGuardLeave(guard);
    return code;
}

} // namespace NER
