// The module whose resources the window services load: the program's own unless set.
// Threads: set once at start-up, read from any thread.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

HINSTANCE NerGetResourceModule();
void NerSetResourceModule(HINSTANCE module);

} // namespace NER

using NER::NerGetResourceModule;
using NER::NerSetResourceModule;
