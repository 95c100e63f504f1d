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
// must be serialised by their caller if the last one is to win predictably. The streaming
// writer below keeps the same rules for a content that arrives in pieces.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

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

// The same promise for a content written piece by piece (a download, a copy): Begin makes the
// temporary file beside the name, the caller writes through Fd() and may set its times, mode and
// attributes there, and Commit syncs it and puts it under the name. A writer destroyed or
// abandoned before its commit removes the temporary file; the name is never touched then.
// A writer belongs to one thread.
class NerAtomicFileWriter {
public:
    NerAtomicFileWriter() = default;
    ~NerAtomicFileWriter() { Abandon(); }
    NerAtomicFileWriter(const NerAtomicFileWriter&) = delete;
    NerAtomicFileWriter& operator=(const NerAtomicFileWriter&) = delete;

    // 0, or the errno of the create (the writer then holds nothing). A writer that holds a
    // temporary file abandons it first.
    int Begin(const char* path, const NerAtomicWriteOptions& options = {});
    // The temporary file, open for writing; -1 when there is none.
    int Fd() const { return m_fd; }
    // The temporary file's name in the target's folder, for texts.
    const char* TempName() const { return m_temp.c_str(); }
    // Syncs and closes the file and puts it under the name. 0, or the errno of the failed step
    // (Write for the sync and close, Put for the rename); the temporary file is gone either way.
    int Commit(NerAtomicStep* failedAt = nullptr);
    // Closes and removes the temporary file, if any.
    void Abandon();

private:
    int m_fd = -1;
    int m_dirFd = AT_FDCWD;
    bool m_noReplace = false;
    std::string m_target;
    std::string m_folder;
    std::string m_temp;
};
