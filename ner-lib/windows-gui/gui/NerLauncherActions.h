// The jump list's tasks as the desktop actions of the program's launcher (its desktop file in
// the user's applications folder): each task with a title is an action that runs the program
// with the task's arguments; separators have no counterpart and are left out. The launcher's
// other keys and groups stay as they are; its earlier actions go.
//
// The launcher is rewritten whole (temporary, synced, renamed) with the mode it had; a launcher
// that is not there is not made (the program's desktop registration makes it).
//
// Threads: any thread; two writers of one launcher must be serialised by their caller.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "windows-gui/gui/NerTaskbar.h"

namespace NER {

// The launcher's path: the applications folder of the user's data home and the name.
bool NerLauncherPath(const CStringW& sDesktopId, CStringW& sPath, CStringW& sErr);
// The launcher's text with the tasks as its actions (ids "task-1" on, by the task's place).
CStringA NerLauncherWithActions(const CStringA& launcher, const CStringW& sProgram,
                                const CNerArray<NerJumpTask>& tasks);
bool NerWriteLauncherActions(const CStringW& sPath, const CStringW& sProgram,
                             const CNerArray<NerJumpTask>& tasks, CStringW& sErr);

} // namespace NER

using NER::NerLauncherPath;
using NER::NerLauncherWithActions;
using NER::NerWriteLauncherActions;
