// What the commit tests share of a flush that a busy volume holds: the copies' temporaries in
// the state folder tell how far the walk got meanwhile.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace exectest {

// The state folder's own files (the state, the logs, the locks) start with these.
inline bool IsStateFolderOwn(const std::string& name) {
    return name.rfind("_", 0) == 0 || name.rfind("lock", 0) == 0;
}

// Waits until the state folder holds at least `count` copies in their temporary names, for at
// most 20 seconds; whether it came to that many.
inline bool WaitForTemporaries(const std::string& stateFolder, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t temps = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(stateFolder, ec))
            temps += IsStateFolderOwn(entry.path().filename().string()) ? 0 : 1;
        if (temps >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A flush the volume holds (other writers keep it busy) until the walk has copied every file
// into the next batch, or the deadline passes. Only the first flush is held. The temporaries
// show only while the copies are refused unnamed files (KrRefuseUnnamedFilesForTesting).
struct HeldFlush {
    std::string stateFolder; // where the copies wait in their temporary names
    size_t waiting = 0;      // the temporaries the walk makes when it does not wait for the flush
    bool held = false;
    bool sawAll = false;

    static void Hook(void* context) {
        auto* self = static_cast<HeldFlush*>(context);
        if (std::exchange(self->held, true))
            return;
        self->sawAll = WaitForTemporaries(self->stateFolder, self->waiting);
    }
};

} // namespace exectest
