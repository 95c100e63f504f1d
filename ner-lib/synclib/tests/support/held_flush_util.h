// What the commit tests share of a flush that a busy volume holds: the copies' temporaries in
// the state folder tell how far the walk got meanwhile.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

namespace exectest {

// The state folder's own files (the state, the logs, the locks) start with these.
inline bool IsStateFolderOwn(const std::string& name) {
    return name.rfind("_", 0) == 0 || name.rfind("lock", 0) == 0;
}

// The copies in their temporary names in the state folder.
inline size_t TemporariesIn(const std::string& stateFolder) {
    size_t temps = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(stateFolder, ec))
        temps += IsStateFolderOwn(entry.path().filename().string()) ? 0 : 1;
    return temps;
}

// Waits until the state folder holds at least `count` copies in their temporary names, for at
// most 20 seconds; whether it came to that many. The folder is counted again at each batch of
// names made or moved into it (a full event queue counts as one), not at a pace of its own.
inline bool WaitForTemporaries(const std::string& stateFolder, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        return false;
    // Watched before the first count, so that no name made between the two is missed.
    const bool watched = ::inotify_add_watch(watch, stateFolder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    bool reached = false;
    while (watched && !(reached = TemporariesIn(stateFolder) >= count)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd ready = {watch, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        alignas(struct inotify_event) char events[64 * 1024];
        while (::read(watch, events, sizeof events) > 0) {
        }
    }
    ::close(watch);
    return reached;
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
