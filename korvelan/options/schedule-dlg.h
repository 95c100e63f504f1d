#pragma once

#include "platform-gui/api/win32.h"
#include "synclib/engine/time-schedule.h"

namespace NER {

bool KrEditSchedule(HWND hParent, KrTimeSchedule& schedule);

} // namespace NER
