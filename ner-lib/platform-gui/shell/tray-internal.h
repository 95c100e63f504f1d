// What the window manager (user/) knows of the notification area's windows (tray-icon.cpp).
#pragma once

namespace NER::gui {

// The class of the windows that stand in the tray; their surfaces are tray icons.
inline constexpr char16_t kNerTrayIconClass[] = u"NerTrayIconWindow";

// From the backend on the UI thread: a tray manager came (the program's top-level windows get
// "TaskbarCreated") or went.
void NerTraySystemTrayChanged(bool present);

} // namespace NER::gui
