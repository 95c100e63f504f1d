// Run by "cmake --install": writes the menu's launchers of the installed window programs into
// an applications folder, with the texts and Exec lines korvelan's own desktop registration
// writes. The programs' folder is where they will run from (the install prefix's bin), which is
// not the staging folder the launchers go to when DESTDIR is set.
//
//     kr-desktop-entries PROGRAM_FOLDER APPLICATIONS_FOLDER
#include <cstdio>

#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "synclib/setup/desktop-registration.h"

int main(int argc, char** argv) {
    if (argc != 3 || argv[1][0] != '/' || argv[2][0] == '\0') {
        std::fprintf(stderr,
                     "usage: kr-desktop-entries PROGRAM_FOLDER APPLICATIONS_FOLDER (the first absolute)\n");
        return 2;
    }
    CStringW sErr;
    if (!KrWriteInstalledLaunchers(NerPathFromNative(argv[1]), NerPathFromNative(argv[2]), sErr)) {
        std::fprintf(stderr, "kr-desktop-entries: %s\n", NerWideToUtf8(sErr).GetString());
        return 1;
    }
    return 0;
}
