// The icon of a job's state and of its direction, shared by the job list, the job tree, the mini
// window, the taskbar and the jump list: the resource id of one of the fifteen job-state icons
// (or of the three direction icons) by the rules the views rely on, the first rule that applies
// winning. A job is read as it stands (run state, last result, analysis facts, direction), so
// the answer is only as current as the moment it is asked.
//
// Threads: any thread may ask; the job's fields are atomics and are read once each.
#pragma once

#include <cstdint>

namespace NER {

class CSyncJobFromList;

// The fifteen job-state icons.
enum KrJobStateIcon : int32_t {
    KR_ICON_PAUSED = 165,
    KR_ICON_ANALYZING = 157,
    KR_ICON_SYNCING = 277,
    KR_ICON_SPOP_RUNNING = 229,
    KR_ICON_WAITING = 158,
    KR_ICON_STOPPED = 168,
    KR_ICON_CONFLICTS_OR_ERRORS = 223,
    KR_ICON_ANALYZED_ATTENTION = 126,
    KR_ICON_ANALYZED_CHANGES = 130,
    KR_ICON_ANALYZED_NOTHING = 129,
    KR_ICON_SYNCED = 169,
    KR_ICON_SPOP_DONE = 272,
    KR_ICON_IDLE_ONE_WAY = 185,
    KR_ICON_IDLE_TWO_WAY = 189,
    KR_ICON_ERROR = 163,
};
constexpr int kKrJobStateIconCount = 15;
extern const int32_t g_aKrJobStateIcons[kKrJobStateIconCount];

// The direction icons: two-way, left to right, right to left.
enum KrJobDirectionIcon : int32_t {
    KR_ICON_DIR_TWO_WAY = 273,
    KR_ICON_DIR_LEFT_TO_RIGHT = 274,
    KR_ICON_DIR_RIGHT_TO_LEFT = 276,
};

// The state icon's resource id (no job: 163); with bIndex, that icon's index in the shared
// application image list instead (kr-app-icon-list.h), loading it there on first use.
int32_t KrGetJobStateIconId(const CSyncJobFromList* pJob, bool bIndex = false);
// The direction icon's resource id; 0 for no job, and for a direction outside 0 to 2 (reported
// as the failed check "FALSE").
int32_t KrGetJobDirectionIconId(const CSyncJobFromList* pJob);

} // namespace NER

using NER::g_aKrJobStateIcons;
using NER::kKrJobStateIconCount;
using NER::KrGetJobDirectionIconId;
using NER::KrGetJobStateIconId;
using NER::KrJobDirectionIcon;
using NER::KrJobStateIcon;
