// The job-state icons of the window programs in the one image list the whole process shares:
// the job list views and the mini window attach that list to their controls, the sync tree adds
// its own icons to it with the same loader. Each icon is loaded from the program's resource
// module the first time its index is asked for, appended, and its index kept; the list is only
// ever added to. An icon that cannot be loaded leaves its index at -1, so the next call tries
// (and reports) again.
//
// Threads: the UI thread only; the handle and the indexes are plain process-wide variables.
#pragma once

#include <cstdint>

#include "platform-gui/api/win32.h"

namespace NER {

// The process's shared application image list, null until first use.
extern HIMAGELIST g_hKrAppImageList;

// Makes the list in list when there is none yet (16 x 16, 32-bit colour with mask, growing by
// 4: every maker uses these, so the first one wins) and answers it.
HIMAGELIST KrMakeAppImageList(HIMAGELIST& list);
// The shared list, made on first use.
HIMAGELIST KrGetAppImageList();

// The loader of one icon into list: the kept index when it is not -1; otherwise the icon
// resource of that id (a failure reported as "icon"), appended to the list, made when needed,
// and the index kept (-1 when the append failed).
int32_t KrLoadAppIcon(HIMAGELIST& list, int32_t iconId, int32_t& index);

// The fifteen job-state icons' indexes in the shared list, by the state each shows.
class CAppIconList {
public:
    static int32_t Paused();
    static int32_t Analyzing();
    static int32_t Syncing();
    static int32_t SpecialOperationRunning();
    static int32_t Waiting();
    static int32_t Stopped();
    static int32_t ConflictsOrErrors();
    static int32_t AnalyzedNeedsAttention();
    static int32_t AnalyzedChanges();
    static int32_t AnalyzedNothing();
    static int32_t Synced();
    static int32_t SpecialOperationDone();
    static int32_t IdleOneWay();
    static int32_t IdleTwoWay();
    static int32_t Error();

    // The index of a job-state icon by its resource id; -1 for an id that is none of them.
    static int32_t IndexOf(int32_t iconId);
};

} // namespace NER

using NER::CAppIconList;
using NER::g_hKrAppImageList;
using NER::KrGetAppImageList;
using NER::KrLoadAppIcon;
using NER::KrMakeAppImageList;
