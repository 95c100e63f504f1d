// krexplorer: the file-system explorer. The words after the program's name are its command
// line: the profile options and, for older callers, "/conn=" with a connectoid or a local path;
// callers of this build hand the connectoid in the environment variable KR_CONN.
#include "krexplorer/explorer/startup.h"
#include "krfilesys-gui/main-program/kr-window-main.h"

int main(int argc, char** argv) {
    return NER::KrWindowProgramMain(argc, argv, KrDefaultExplorerHooks(),
                                    [](NerCmdLineArgs& args, KrExplorerHooks& hooks) {
                                        return KrRunExplorer(args, SW_SHOWNORMAL, hooks);
                                    });
}
