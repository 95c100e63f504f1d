// The program's windows on the desktop's accessibility bus (AT-SPI over D-Bus), so that a screen
// reader reads their names, roles and states, follows the keyboard focus and presses their
// buttons. The bridge registers the program with the bus's registry as one application whose
// children are its top-level windows (atspi-tree.h gives the tree), answers the clients'
// questions, and tells of focus, name and window changes as the AT-SPI events.
//
// The bus is the one AT_SPI_BUS_ADDRESS names, else the one the session bus's accessibility
// service (org.a11y.Bus) gives; without either there is nothing to publish to and the bridge
// says so. The bus is spoken through libsystemd's bus calls, reached at run time; a system
// without them has no bridge, and no error either.
//
// Threads: start and stop on the UI thread, whose windows are published. The bus is served by
// a thread of the bridge's own; what it asks of the windows runs on the UI thread (through a
// message-only window of the bridge), each question bounded in time, so a busy UI makes a
// client wait or fail, never the other way round.
#pragma once

#include <string>

namespace NER::gui {

// Whether NerGuiInitialize starts the bridge (on the bus the environment names) and
// NerGuiShutdown stops it; the window programs switch it on through their backend choice.
void NerGuiPublishAccessibility(bool on);
bool NerGuiIsAccessibilityPublished();

// Starts serving the bus at the address (empty: the one the environment names). False when a
// bridge runs already or the layer is not initialised on this thread; the connection itself is
// made by the bridge's thread, NerGuiAccessibilityState tells how it went.
bool NerGuiStartAccessibility(const std::string& busAddress, std::string& error);
void NerGuiStopAccessibility();

enum class NerAtspiState { Off, Connecting, Registered, Failed };
// The bridge's state, and what went wrong when it failed.
NerAtspiState NerGuiAccessibilityState(std::string* detail = nullptr);
// The bridge's name on the bus (its unique name), empty until it is connected.
std::string NerGuiAccessibilityBusName();

} // namespace NER::gui

using NER::gui::NerAtspiState;
using NER::gui::NerGuiAccessibilityBusName;
using NER::gui::NerGuiAccessibilityState;
using NER::gui::NerGuiIsAccessibilityPublished;
using NER::gui::NerGuiPublishAccessibility;
using NER::gui::NerGuiStartAccessibility;
using NER::gui::NerGuiStopAccessibility;
