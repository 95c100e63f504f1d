// The taskbar facility: none. Neither the X11 display nor the headless one has taskbar buttons
// the layer could set a progress or a jump list on (no desktop standard carries them), so the
// callers take the path of a system without the feature.
#include "platform-gui/api/win-taskbar.h"

BOOL NerGuiHasTaskbarButtons() {
    return FALSE;
}

HRESULT SetCurrentProcessExplicitAppUserModelID(LPCWSTR appId) {
    return appId == nullptr ? E_INVALIDARG : S_FALSE;
}
