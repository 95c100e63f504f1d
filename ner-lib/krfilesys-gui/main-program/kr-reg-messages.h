// The window messages through which job worker threads, the automatic-run trigger and the update
// checker reach the window thread, and the other process-wide objects the window programs share:
// the two named mutexes of the system's programs and the four anchors of the balloon tips.
//
// Each message number comes from the window layer's atom table (RegisterWindowMessageW) the first
// time the set is asked for and is read-only afterwards; senders and receivers compare against
// it. The same name gives the same number however often it is registered. Between processes the
// layer's per-user socket carries the name, not the number, so a message another program posts
// (`_KR_MSG_UWM_DISABLE_AUTOUPDATE`) still arrives as this process's number for it.
//
// `TaskbarButtonCreated` never arrives on Linux: there is no taskbar button object to create.
// `TaskbarCreated` is the tray's notice that its icons must be added again.
//
// Threads: KrRegMsgs and the mutex accessors build their object once (thread-safe static
// initialisation); afterwards any thread may read the numbers. The tip anchors belong to the UI
// thread. The mutexes are taken by their owners, never here.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/system/ner-mutex.h"

namespace NER {

struct KrRegisteredMessages {
    UINT m_uProgress = 0;            // _KR_MSG_UWM_PROGRESS: wParam code, lParam string holder
    UINT m_uUpdateSideInfo = 0;      // _KR_MSG_UWM_UPDATE_SIDE_INFO: wParam side, lParam holder
    UINT m_uLogWindow = 0;           // _KR_MSG_UWM_LOG_WINDOW
    UINT m_uAnalyzeDone = 0;         // _KR_MSG_UWM_ANALYZE_DONE
    UINT m_uSyncDone = 0;            // _KR_MSG_UWM_SYNC_DONE
    UINT m_uSpecOpsDone = 0;         // _KR_MSG_UWM_SPEC_OPS_DONE
    UINT m_uSmthPaused = 0;          // _KR_MSG_UWM_SMTH_PAUSED: wParam 1 wait begins, 0 ends
    UINT m_uAnnounceStateChange = 0; // _KR_MSG_UWM_ANOUNCE_STATE_CHANGE
    UINT m_uSyncAfterAnalyze = 0;    // _KR_MSG_UWM_SyncAfterAnalyze: wParam the engine's flag
    UINT m_uAnalyzeAfterSync = 0;    // _KR_MSG_UWM_AnalyzeAfterSync
    UINT m_uItemChanged = 0;         // _KR_MSG_UWM_ITEMCHANGED
    UINT m_uStartAutoAnalyze = 0;    // _KR_MSG_UWM_STARTAUTO_ANALYZE
    UINT m_uStartAutoSync = 0;       // _KR_MSG_UWM_STARTAUTO_SYNC
    UINT m_uAutoUpdate = 0;          // _KR_MSG_UWM_AUTOUPDATE: wParam 1
    UINT m_uDisableAutoUpdate = 0;   // _KR_MSG_UWM_DISABLE_AUTOUPDATE: any process may post it
    UINT m_uTray = 0;                // _KR_MSG_UWM_TRAY: the tray icon's callback message
    UINT m_uTaskbarButtonCreated = 0;
    UINT m_uTaskbarCreated = 0;
};

// The registered names in the order of the members above; kKrRegisteredMessageCount of them.
constexpr int kKrRegisteredMessageCount = 18;
struct KrRegisteredMessageName {
    const char16_t* m_szName;
    UINT KrRegisteredMessages::*m_pValue;
};
extern const KrRegisteredMessageName g_aKrRegisteredMessageNames[kKrRegisteredMessageCount];

// The process's message numbers, registered on the first call. A name the layer refuses leaves
// its number 0 (logged), which no window message has, so nothing ever matches it.
const KrRegisteredMessages& KrRegMsgs();

// The named mutexes of the system's programs, made on first use, not owned (an existing one of
// that name is opened instead). The accounts mutex guards the accounts and bookmarks store and
// the job list files of a profile, which are the user's own: it lives in the user's scope and is
// its creator's alone, so no other user can open or hold it. It is waited for at most
// kKrAccountsMutexWaitMs, and a window that could not take it says kKrAccountsBusyText: a program
// of the user's own that keeps it longer never freezes another one's window. The running-job
// count's mutex guards the machine-wide count of running jobs, open to every user and service
// (its name carries the profile's tag, as the count does).
CNerMutex& KrAccountsMutex();
CNerMutex& KrRunJobCountMutex();
constexpr const char16_t* kKrAccountsMutexName = u"Local\\KrAccounts";
constexpr DWORD kKrAccountsMutexWaitMs = 5000;
constexpr const char16_t* kKrAccountsBusyText =
    u"Another program is saving the bookmarks and accounts just now. Nothing was saved: try again.";
// Takes the accounts mutex within its bound; false (logged) when another program kept it.
bool KrLockAccountsMutex();

// The balloon tips' anchors: a control id, the tip's text id and the control's rectangle on the
// screen, which the main window fills in; the tips point at the rectangle of the one they show.
struct KrTipAnchor {
    int m_nCtrlId;
    int m_nTextId;
    RECT m_rcScreen;
};
constexpr int kKrTipAnchorCount = 4;
constexpr int kKrTipTitleTextId = 669;
extern KrTipAnchor g_aTipAnchors[kKrTipAnchorCount];

} // namespace NER

using NER::g_aKrRegisteredMessageNames;
using NER::g_aTipAnchors;
using NER::kKrAccountsBusyText;
using NER::kKrAccountsMutexName;
using NER::kKrAccountsMutexWaitMs;
using NER::kKrRegisteredMessageCount;
using NER::kKrTipAnchorCount;
using NER::kKrTipTitleTextId;
using NER::KrAccountsMutex;
using NER::KrLockAccountsMutex;
using NER::KrRegisteredMessageName;
using NER::KrRegisteredMessages;
using NER::KrRegMsgs;
using NER::KrRunJobCountMutex;
using NER::KrTipAnchor;
