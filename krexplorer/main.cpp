// krexplorer: the file-system explorer. The words after the program's name are its command
// line: the profile options and, for older callers, "/conn=" with a connectoid or a local path;
// callers of this build hand the connectoid in the environment variable KR_CONN.
#include <memory>
#include <string>

#include "krexplorer/explorer/startup.h"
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
    KrExplorerHooks hooks = KrDefaultExplorerHooks();
    hooks.initModule = [&] {
        std::string error;
        backend = NER::gui::NerGuiOpenBackend(error);
        if (!backend || !NER::gui::NerGuiInitialize(backend.get())) {
            NerMainLog().Printf(u"The window layer cannot start: %S\n",
                                error.empty() ? "no display" : error.c_str());
            return false;
        }
        guiUp = true;
        NER::NerInstallMsgBoxDlgHandler();
        return true;
    };
    hooks.termModule = [&] {
        if (guiUp)
            NER::gui::NerGuiShutdown();
        guiUp = false;
    };
    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, true);
    const int code = KrRunExplorer(args, SW_SHOWNORMAL, hooks);
    NerThreadCrashGuardLeave(guard);
    return code;
}
