// The bar at the top of the main window that announces a new version (version-bar.cpp): the
// update check posts _KR_MSG_UWM_AUTOUPDATE and the bar shows; its link opens the location of
// the new version, its close picture hides it; any program may post
// _KR_MSG_UWM_DISABLE_AUTOUPDATE to turn the check off.
//
// The location comes from the update site's answer, so it is outside input: only a web address
// (http or https) is opened, with the opener; anything else is logged and nothing is started.
//
// Threads: the update thread sets the location before it posts; the bar reads it on the UI
// thread. The location is guarded for that.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// The location of the new version the update check found last; empty when none.
CStringW KrGetNewVersionLocation();
void KrSetNewVersionLocation(const CStringW& sLocation);

} // namespace NER

using NER::KrGetNewVersionLocation;
using NER::KrSetNewVersionLocation;
