// Replacing a whole file so that a crash or a failure leaves either the old content or the new
// one under its name, never a part of either: the content goes to a fresh temporary name in the
// same folder, reaches the disk, is renamed over the name (or linked to it when the name must be
// new), and the folder is synced so that the rename itself survives a crash.
//
// The temporary name is made with O_EXCL and O_NOFOLLOW and a random suffix, so another user of
// the folder can neither predict it nor steer the write through a planted link. Every failure
// removes the temporary file again.
//
// The function keeps no state and may be called from any thread; two writers of the same name
// must be serialised by their caller if the last one is to win predictably.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

// The step at which a write failed, for callers whose texts tell creating from writing.
enum class NerAtomicStep {
    None,   // nothing failed
    Create, // the temporary file could not be made in the folder
    Write,  // writing, setting the mode, syncing or closing the temporary file failed
    Put,    // the rename (or link) onto the name failed
};

struct NerAtomicWriteOptions {
    int dirFd = AT_FDCWD; // folder a relative path is read from, as with openat
    mode_t mode = 0600;   // mode of the new file, narrowed by the umask unless exactMode
    bool exactMode = false;
    // Link instead of rename: the write fails with EEXIST when the name exists already, and an
    // existing file is never touched.
    bool noReplace = false;
    // First part of the temporary file's name in the target's folder (no "/"); by default a
    // dot, the target's name and ".tmp-". Callers that list the folder skip names with it.
    const char* tempPrefix = nullptr;
};

// Writes size bytes at data as the whole content of path. Returns 0, or the errno of the failed
// step (also given in *failedAt when that is not null).
int NerWriteFileAtomic(const char* path, const void* data, size_t size,
                       const NerAtomicWriteOptions& options = {}, NerAtomicStep* failedAt = nullptr);
