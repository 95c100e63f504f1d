// The entry of each window program (korvelan, krexplorer): the command line's words, the display
// opened where the program's start-up asks for its module (after the profile's log is open, so
// a missing display is logged there), severe errors shown in the program's own message box, and
// the main thread run inside the crash guard with the process's crash handlers.
//
// Only a program's main.cpp includes this: it names the X11 back-end choice, which the
// libraries never link.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform-gui/api/win-taskbar.h"
#include "platform-gui/backend/layer.h"
#include "platform-x11/choice/backend-choice.h"
#include "platform/pathcodec.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"
#include "synclib/startup/profile-options.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

namespace NER {

// hooks: the program's start-up hook record (its initModule and termModule are set here, and its
// showBox opens the window layer first when the module step has not come yet, so a failure of
// the first steps is shown too); run: int(NerCmdLineArgs&, Hooks&), the program's start-up;
// launcherEntry: the desktop file the program's windows belong to on the desktop's launchers
// (its progress and tasks show there), or null. The secrets among the words leave the process's
// argument vector before run is called: they are the program's own copies now, and
// /proc/<pid>/cmdline is every local user's to read. Returns what run returns.
template <class Hooks, class Run>
int KrWindowProgramMain(int argc, char** argv, Hooks hooks, Run run,
                        const char16_t* launcherEntry = nullptr) {
    NerCmdLineArgs args;
    for (int i = 1; i < argc; ++i)
        args.m_args.Add(CStringW(NerPathFromBytes(argv[i]).c_str()));
    KrProtectProcessSecrets(argc, argv);

    std::unique_ptr<gui::INerGuiBackend> backend;
    bool guiUp = false;
    auto openLayer = [&] {
        if (guiUp)
            return true;
        std::string error;
        backend = gui::NerGuiOpenBackend(error);
        if (!backend || !gui::NerGuiInitialize(backend.get())) {
            NerMainLog().Printf(u"The window layer cannot start: %S\n",
                                error.empty() ? "no display" : error.c_str());
            backend.reset();
            return false;
        }
        guiUp = true;
        if (launcherEntry != nullptr)
            ::NerGuiSetLauncherEntry(launcherEntry);
        NerInstallMsgBoxDlgHandler();
        return true;
    };
    hooks.initModule = openLayer;
    hooks.termModule = [&] {
        if (guiUp)
            gui::NerGuiShutdown();
        guiUp = false;
    };
    auto show = hooks.showBox;
    hooks.showBox = [&, show](const CStringW& text, UINT type, UINT seconds) {
        if (openLayer() && show)
            return show(text, type, seconds);
        // Without a display the text goes where a terminal sees it.
        std::fprintf(stderr, "%s\n", NerWideToUtf8(text).GetString());
        return static_cast<int>(IDOK);
    };
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, true);
    const int code = run(args, hooks);
    NerThreadCrashGuardLeave(guard);
    // A box shown before the module step left the layer up.
    if (guiUp)
        gui::NerGuiShutdown();
    return code;
}

} // namespace NER
