// The backend a window program runs on: the in-memory one when KR_GUI_BACKEND is "headless",
// the X11 display when it is "x11" or unset and DISPLAY is set. Without either, or when the
// display refuses, none: the error says why and what to set.
//
// Either way the program's windows are found by the user's other programs (NerGuiListenForPeers);
// on the display they are also published on the desktop's accessibility bus
// (NerGuiPublishAccessibility), which a program without a display has no reader for.
//
// Threads: call it on the thread that then initialises the layer (the UI thread).
#pragma once

#include <memory>
#include <string>

#include "platform-gui/backend/backend.h"

namespace NER::gui {

std::unique_ptr<INerGuiBackend> NerGuiOpenBackend(std::string& error);

} // namespace NER::gui
