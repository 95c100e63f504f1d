// The per-window objects of the dialog manager and the controls. An object goes with its window's
// record, however the window ended, so a later window given the same handle value starts bare.
#include "platform-gui/dialogs/window-state.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform-gui/api/win-user.h"
#include "platform-gui/backend/layer.h"

namespace NER::gui {

namespace {

struct Entry {
    DWORD threadId = 0;
    std::shared_ptr<void> object;
};

struct Table {
    std::mutex lock;
    std::map<std::pair<HWND, const void*>, Entry> entries;
};

Table& TheTable() {
    // Never destroyed: threads that end after main returns still drop their objects here.
    static Table* table = new Table;
    return *table;
}

void DropThread(DWORD threadId) {
    std::vector<std::shared_ptr<void>> gone;
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> g(t.lock);
        for (auto it = t.entries.begin(); it != t.entries.end();) {
            if (it->second.threadId == threadId) {
                gone.push_back(std::move(it->second.object));
                it = t.entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The objects' destructors run outside the lock: they may free GDI objects.
}

void DropWindow(HWND hwnd) {
    std::vector<std::shared_ptr<void>> gone;
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.lower_bound({hwnd, nullptr});
        while (it != t.entries.end() && it->first.first == hwnd) {
            gone.push_back(std::move(it->second.object));
            it = t.entries.erase(it);
        }
    }
}

} // namespace

void* NerGetWindowState(HWND hwnd, const void* key) {
    // The window's own thread finds it in the window's object slot without the table's lock.
    if (void* fast = NerGuiGetWindowObject(hwnd, key))
        return fast;
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find({hwnd, key});
    return it == t.entries.end() ? nullptr : it->second.object.get();
}

void NerSetWindowState(HWND hwnd, const void* key, std::shared_ptr<void> object) {
    static const bool listening = [] {
        NerGuiAddQueueGoneListener(&DropThread);
        NerGuiAddWindowGoneListener(&DropWindow);
        return true;
    }();
    (void)listening;
    // A dead handle's record is gone, and nothing would ever drop an object kept for it: a later
    // window under the same value would start with it.
    if (object != nullptr && !IsWindow(hwnd))
        return;
    std::shared_ptr<void> old;
    NerGuiSetWindowObject(hwnd, key, object.get());
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto k = std::make_pair(hwnd, key);
        auto it = t.entries.find(k);
        if (it != t.entries.end()) {
            old = std::move(it->second.object);
            if (object == nullptr)
                t.entries.erase(it);
            else
                it->second.object = std::move(object);
        } else if (object != nullptr) {
            t.entries[k] = Entry{GetWindowThreadProcessId(hwnd, nullptr), std::move(object)};
        }
    }
}

} // namespace NER::gui
