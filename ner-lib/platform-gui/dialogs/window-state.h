// The objects the dialog manager and the controls keep for a window. A window that ends with
// DestroyWindow may drop its object at WM_NCDESTROY; whatever is still kept goes when the layer
// frees the window's record (also for the windows a thread or the shutdown leaves behind, which go
// without messages). Internal to platform-gui.
//
// Threads: any thread; an object is only used on its window's thread.
#pragma once

#include <memory>

#include "platform-gui/api/win-base.h"

namespace NER::gui {

void* NerGetWindowState(HWND hwnd, const void* key);
// Keeps object for the window (replacing what it had under key); null drops it. An object for a
// handle that is no window is refused (let go at once).
void NerSetWindowState(HWND hwnd, const void* key, std::shared_ptr<void> object);

template <class T>
T* NerWindowState(HWND hwnd, const void* key) {
    return static_cast<T*>(NerGetWindowState(hwnd, key));
}

template <class T>
T* NerMakeWindowState(HWND hwnd, const void* key) {
    auto object = std::make_shared<T>();
    T* raw = object.get();
    NerSetWindowState(hwnd, key, std::move(object));
    return raw;
}

} // namespace NER::gui
