// The standard accessible object of a report list view: the list itself (ROLE_SYSTEM_LIST) and
// its items as children 1 to n (ROLE_SYSTEM_LISTITEM), named by their labels, described by their
// sub-items ("Column: text, ..."), selected, focused and placed as the list shows them; the
// object reads the list each time it is asked. Internal to platform-gui.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER::gui {

HRESULT NerCreateListAccessible(HWND list, REFIID iid, void** object);

} // namespace NER::gui
