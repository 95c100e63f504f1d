// Where a message to the explorer's main frame goes: its own handlers in their fixed order,
// else the file view (every other command), the child control it names (reflected), the focus
// keeper, the update-UI map and the frame base. CMainFrame::ProcessWindowMessage dispatches on
// this answer, so the order is decided in one place.
//
// Threads: the UI thread.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

enum class KrFrameRoute {
    Create,
    Destroy,
    Timer,
    MenuSelect,
    Close,
    OpenBookmark,
    InitMenuPopup,
    Progress,
    Exit,
    NewWindow,
    Save,
    NewFolder,
    Refresh,
    ViewToolbar,
    ViewStatusBar,
    ViewConnections,
    About,
    Options,
    ConnectSetup,
    ServerWebUi,
    ListClick,
    ListDblClick,
    MinMaxInfo, // the least size that keeps the bars whole
    FileView,   // a command the frame does not handle
    Rest,       // reflection, focus keeper, update-UI and frame base
};

// The route of the message; uProgressMsg is the registered "_KR_MSG_UWM_PROGRESS".
KrFrameRoute KrFrameRouteOf(UINT uMsg, WPARAM wParam, LPARAM lParam, UINT uProgressMsg);
const char* KrFrameRouteName(KrFrameRoute route);

} // namespace NER

using NER::KrFrameRoute;
using NER::KrFrameRouteName;
using NER::KrFrameRouteOf;
