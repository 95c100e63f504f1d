// korvelan: the main window program. The words after the program's name are its command line:
// profile options, run options, a job command (see the usage text, "/help").
#include "korvelan/main-program/startup.h"
#include "krfilesys-gui/main-program/kr-window-main.h"
#include "synclib/setup/desktop-registration.h"

int main(int argc, char** argv) {
    // The launcher the desktop registration writes: the jump list's tasks and the progress
    // show on it.
    return NER::KrWindowProgramMain(
        argc, argv, KrDefaultStartupHooks(),
        [](NerCmdLineArgs& args, KrStartupHooks& hooks) {
            return KrRunMainProgram(args, SW_SHOWNORMAL, hooks);
        },
        kKrDesktopFileProgram);
}
