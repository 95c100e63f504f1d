// The program options dialog's values that live outside the settings file: the interface
// language, whether the program starts when the user logs on, whether the desktop integration is
// installed, the sync tree's density and the analyse animations (both kept in the user's
// registry by the program options command), and the name, version and build texts the dialog
// shows. Load fills them from the system right before the dialog is built; Apply puts the
// confirmed ones into effect, together with the log level and folder of the program options.
//
// On this system "start with the session" is the desktop's autostart entry
// $XDG_CONFIG_HOME/autostart/korvelan.desktop (~/.config when the variable is not set): it is set
// when the file exists; writing it names the program with "/min", turning it off deletes it. The
// entry and the other set-up steps are reached through KrProgramOptionsSteps
// (program-options-steps.h).
//
// The known log folders are the folders the main log has been switched to while the program
// runs, for the support ticket's collection: at most 250, each at most 2048 characters, no two
// equal ignoring case.
//
// Threads: the UI thread only.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "platform/types.h"

namespace NER {

class ProgramOptions;

// The registry values of this record under HKEY_CURRENT_USER's program key (the language's file
// name is LocalizationFile, language.h). The desktop registration registers for the user who
// runs it, so its state lies in that user's hive too.
constexpr const char16_t* kKrInstLanguageValue = u"InstLanguage";
constexpr const char16_t* kKrInstDesktopShortCutValue = u"InstDesktopShortCut";
constexpr int kKrKnownLogFoldersMax = 250;
constexpr int kKrKnownLogFolderMaxLength = 2048;

struct KrProgOptionsData {
    // Index of the language in KrLanguageFiles().
    int32_t nLanguage = 0;
    bool bRunAtStartup = false;
    bool bDesktopIntegration = false;
    // "Korvelan Synchronizer, ver " and the version.
    CStringW sProductLine;
    // Program path, version and build, elevation, system: lines ended by CR LF.
    CStringW sBuildInfo;
    // The sync tree's row height (22, 19 or 16) and the no-animations switch, which the program
    // options command reads from and writes to the registry around the dialog.
    int32_t nTreeDensity = 22;
    bool bNoAnimations = false;

    // Fills the language, start-up, desktop and text members from the system.
    void Load();
    // Language, start-up, desktop integration, then the log level and folder of the options.
    // False with the error when the log folder cannot be made; the steps before it stay done.
    bool Apply(const ProgramOptions& options, DWORD& eErr, CStringW& sErr);
};

// The record the program options dialog edits.
KrProgOptionsData& KrProgOptionsDlgData();
// What the dialog's constructor asks for: Load on that record.
void KrPrepareProgOptionsDlgData();

// The folders the main log was switched to (see above).
CNerArray<CStringW>& KrKnownLogFolders();
// Adds the folder unless an equal one (ignoring case) is there, it is too long or the list is
// full; true when added.
bool KrAddKnownLogFolder(const CStringW& sFolder);

} // namespace NER

using NER::kKrInstDesktopShortCutValue;
using NER::kKrInstLanguageValue;
using NER::KrAddKnownLogFolder;
using NER::KrKnownLogFolders;
using NER::KrPrepareProgOptionsDlgData;
using NER::KrProgOptionsData;
using NER::KrProgOptionsDlgData;
