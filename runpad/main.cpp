// runpad: runs one shell command at a time and shows its output live; the words after the
// program's name are a command to run at once.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "platform-gui/backend/layer.h"
#include "platform-x11/choice/backend-choice.h"
#include "platform/pathcodec.h"
#include "portable/system/ner-path.h"
#include "runpad/main-frame.h"
#include "synclib/startup/profile-options.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    // The command keeps its secrets in the copy above; /proc/<pid>/cmdline is every local user's
    // to read while the window stays open.
    NER::KrProtectProcessSecrets(argc, argv);
    std::string error;
    std::unique_ptr<NER::gui::INerGuiBackend> backend = NER::gui::NerGuiOpenBackend(error);
    if (!backend || !NER::gui::NerGuiInitialize(backend.get())) {
        std::cerr << "runpad: " << (error.empty() ? "no display" : error) << "\n";
        return 1;
    }
    // A severe error the program meets is shown in its own message box, on this thread.
    NER::NerInstallMsgBoxDlgHandler();
    // Commands run where the program lies, whatever folder it was started from.
    CStringW folder;
    NER::NerGetModuleFolder(folder);
    if (!folder.IsEmpty())
        (void)!::chdir(NerPathToBytes(std::u16string_view(folder.GetString(), folder.GetLength())).c_str());
    int code = KrRunpad::RunpadRun(NerPathFromBytes(commandLine), SW_SHOW);
    NER::gui::NerGuiShutdown();
    return code;
}
