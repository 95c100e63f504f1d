// The window layer's Win32 surface in one include, for the code written against it.
#pragma once

#include "platform-gui/api/win-base.h"
#include "platform-gui/api/win-com.h"
#include "platform-gui/api/win-constants.h"
#include "platform-gui/api/win-dialogs.h"
#include "platform-gui/api/win-gdi-draw.h"
#include "platform-gui/api/win-gdi-text.h"
#include "platform-gui/api/win-gdi.h"
#include "platform-gui/api/win-images.h"
#include "platform-gui/api/win-keys.h"
#include "platform-gui/api/win-messages.h"
#include "platform-gui/api/win-ole.h"
#include "platform-gui/api/win-records.h"
#include "platform-gui/api/win-resources.h"
#include "platform-gui/api/win-user.h"
#include "platform-gui/api/win-uxtheme.h"
#include "platform/errors.h"
