// Desktop registration of the programs, for the user who runs it (no elevation is needed): the
// launchers in $XDG_DATA_HOME/applications (~/.local/share when unset) — the main program's,
// and the explorer's and the runner's when those programs are installed beside it — with a
// copy of the main program's and the explorer's on the XDG desktop folder when that folder
// exists; the menu folder "Korvelan" of the same applications folder; and the handler of
// "grvopen:" links, an x-scheme-handler/grvopen launcher made the default with xdg-mime.
// Linux has no Quick Launch bar: that step is skipped with a log line.
//
// The registration leaves InstDesktopShortCut (DWORD, 1 registered, 0 removed) in the user's
// hive under "Software\Nerin Systems\Korvelan", which the program options compare with their
// desktop-integration option.
//
// Files are written whole (temporary, synced, renamed) and removed by name; a launcher that a
// registration did not write under one of these names is never touched otherwise. xdg-mime is
// run with an argument vector, never through a shell.
//
// Threads: the calling thread; no shared state beyond the files.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Where a registration puts its files.
struct KrDesktopPlaces {
    CStringW sProgramFolder; // the installed programs (korvelan, krexplorer, krcli)
    CStringW sApplications;  // $XDG_DATA_HOME/applications
    CStringW sDesktop;       // the XDG desktop folder; empty when there is none
};

// The launcher names (a launcher's name is its file's, without ".desktop").
constexpr const char16_t* kKrDesktopFileProgram = u"Korvelan.desktop";
constexpr const char16_t* kKrDesktopFileExplorer = u"Korvelan Explorer.desktop";
constexpr const char16_t* kKrDesktopFileRunner = u"Korvelan Runner.desktop";
constexpr const char16_t* kKrDesktopFileGui = u"Korvelan GUI.desktop";
constexpr const char16_t* kKrDesktopFileGrvOpen = u"korvelan-grvopen.desktop";
constexpr const char16_t* kKrMenuFolder = u"Korvelan";
constexpr const char16_t* kKrGrvOpenMimeType = u"x-scheme-handler/grvopen";
constexpr const char16_t* kKrInstDesktopShortCut = u"InstDesktopShortCut";
// The size of the installed icons a registration names (share/icons/hicolor/<size>/apps/<program>.png
// beside the program folder); the program itself stands for its icon where they are missing.
constexpr const char16_t* kKrDesktopIconSize = u"64x64";

// The places of the running user: the program folder of the running program, the XDG folders
// of the environment. False with the reason when the applications folder is unknown.
bool KrGetDesktopPlaces(KrDesktopPlaces& places, CStringW& sErr);

// Writes (bRegister) or removes the launchers, then writes InstDesktopShortCut. The elevated
// flag says the call came from "/register-desktop="; it is only logged, since every run does
// the work itself.
void KrRegisterDesktop(bool bRegister, bool bElevatedByUser);
void KrRegisterDesktopAt(const KrDesktopPlaces& places, bool bRegister, bool bElevatedByUser);
// The menu folder: removed with everything in it, or filled with the runner and the main
// program (central-runner only: "/cc-runner"), else the main program, the runner ("/runner")
// and the explorer.
void KrRegisterDesktopShortcuts(bool bRegister, bool bCcRunnerOnly);
void KrRegisterDesktopShortcutsAt(const KrDesktopPlaces& places, bool bRegister, bool bCcRunnerOnly);
// The launchers of the menu (the main program's, the explorer's and the runner's) that an
// installation puts into its share/applications folder: the texts and Exec lines of the
// registration, for the programs of the program folder (where they will be, which need not be
// where the files are written), each with its program's name as its icon theme's name. False
// with the reason when one cannot be written.
bool KrWriteInstalledLaunchers(const CStringW& sProgramFolder, const CStringW& sApplications, CStringW& sErr);
// The "grvopen:" handler: the launcher runs the main program with "/office365-handler=" and
// the link, and xdg-mime makes it the scheme's default; unregistering removes the launcher.
void KrRegisterOffice365Handler(bool bRegister);
void KrRegisterOffice365HandlerAt(const KrDesktopPlaces& places, bool bRegister);

} // namespace NER

using NER::kKrDesktopFileExplorer;
using NER::kKrDesktopFileGrvOpen;
using NER::kKrDesktopFileGui;
using NER::kKrDesktopFileProgram;
using NER::kKrDesktopFileRunner;
using NER::kKrDesktopIconSize;
using NER::kKrGrvOpenMimeType;
using NER::kKrInstDesktopShortCut;
using NER::kKrMenuFolder;
using NER::KrDesktopPlaces;
using NER::KrGetDesktopPlaces;
using NER::KrRegisterDesktop;
using NER::KrRegisterDesktopAt;
using NER::KrRegisterDesktopShortcuts;
using NER::KrRegisterDesktopShortcutsAt;
using NER::KrRegisterOffice365Handler;
using NER::KrRegisterOffice365HandlerAt;
using NER::KrWriteInstalledLaunchers;
