// The other programs' side of drag and drop, as the desktop backend speaks it (XDND under
// X11), in MIME types like the clipboard's peer. The program's own drags reach other programs'
// windows through DragOutside/DropOutside; other programs' drags over the program's windows
// come in through the NerDragForeign* calls, which run the registered drop targets.
//
// Threads: the UI thread only, from the backend's event handling or from DoDragDrop's loop.
#pragma once

#include <string>
#include <vector>

#include "platform-gui/api/win-dragdrop.h"
#include "platform-gui/shell/mime-convert.h"

namespace NER::gui {

class INerDragPeer {
public:
    virtual ~INerDragPeer() = default;
    // The program's drag is at screen, outside its own windows. types are what the data offers
    // and serve gives their bytes while the drag lasts. Answers the effect the window there
    // takes (DROPEFFECT_NONE for none, or no window that takes drops), of the allowed ones.
    virtual DWORD DragOutside(POINT screen, DWORD allowed, const std::vector<std::string>& types,
                              const NerMimeFetcher& serve) = 0;
    // The drag left the other program's window (back over the program, or cancelled).
    virtual void LeaveOutside() = 0;
    // Drops on the other program's window under the last point: the effect it performed, after
    // it has taken the data (DROPEFFECT_NONE when it refused or did not answer in time).
    virtual DWORD DropOutside() = 0;
    // The drag is over (dropped or cancelled): its data is served no longer.
    virtual void EndDrag() = 0;
};

void NerSetDragPeer(INerDragPeer* peer);
INerDragPeer* NerGetDragPeer();

// For the peer: another program's drag, carrying these types (fetch gives their bytes), is at
// screen over the program's windows with these effects allowed. Over and Drop answer the
// effect the program's target there takes.
void NerDragForeignEnter(const std::vector<std::string>& types, const NerMimeFetcher& fetch);
DWORD NerDragForeignOver(POINT screen, DWORD allowed);
void NerDragForeignLeave();
DWORD NerDragForeignDrop(POINT screen, DWORD allowed);

} // namespace NER::gui
