// Replacing a whole file so that a crash or a failure leaves either the old content or the new
// one under its name, never a part of either: the content goes to a fresh temporary name in the
// same folder, reaches the disk, is renamed over the name (or linked to it when the name must be
// new), and the folder is synced so that the rename itself survives a crash.
//
// The temporary name is made with O_EXCL and O_NOFOLLOW and a random suffix, so another user of
// the folder can neither predict it nor steer the write through a planted link. The folder is
// opened once when the write begins and every later step works inside that handle, so a folder
// renamed or swapped meanwhile cannot send the rename elsewhere. Every failure removes the
// temporary file again; a link standing at the name is replaced, never written through.
//
// NerWriteFileAtomic writes a content held in memory; CNerAtomicFile is the same write for
// content that arrives in pieces (a copy, a stream), committed or abandoned by its holder.
//
// No shared state except the test seam: the functions may be called from any thread, and one
// CNerAtomicFile object is used by one thread at a time. Two writers of the same name must be
// serialised by their caller if the last one is to win predictably.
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
    // When the name holds a regular file at the commit, the new file takes over its permission
    // bits (never set-user-ID, set-group-ID or sticky bits) and, as far as the writer may give a
    // file away, its owner and group, in place of mode: a rewrite changes the content only.
    bool likeReplaced = false;
    // First part of the temporary file's name in the target's folder (no "/"); by default a
    // dot, the target's name and ".tmp-". Callers that list the folder skip names with it.
    const char* tempPrefix = nullptr;
};

// Writes size bytes at data as the whole content of path. Returns 0, or the errno of the failed
// step (also given in *failedAt when that is not null).
int NerWriteFileAtomic(const char* path, const void* data, size_t size,
                       const NerAtomicWriteOptions& options = {}, NerAtomicStep* failedAt = nullptr);

// Serialises the writers of a name across processes: an exclusive flock on the lock file at path
// (made 0600 when missing, never opened through a link), taken within waitMs. Returns the
// descriptor the lock lives on, which the caller closes to let it go, or the negated errno
// (-EWOULDBLOCK when another holder kept it past the wait).
int NerLockFileWithin(const char* path, int waitMs);

// One whole-file write whose content the holder produces: Begin makes the temporary file, the
// holder writes through Write or the handle, Commit puts it under the name. A write that is not
// committed (Abandon, the destructor, a failed Commit) removes the temporary file and leaves the
// name as it was.
class CNerAtomicFile {
public:
    CNerAtomicFile() = default;
    ~CNerAtomicFile() { Abandon(); }
    CNerAtomicFile(const CNerAtomicFile&) = delete;
    CNerAtomicFile& operator=(const CNerAtomicFile&) = delete;

    // Opens the folder of path and makes the temporary file in it; a write still open is
    // abandoned first. Returns 0 or the errno (the step is Create).
    int Begin(const char* path, const NerAtomicWriteOptions& options = {});
    bool IsOpen() const { return m_fd >= 0; }
    // The temporary file's handle, for the holder's own writes, seeks and size changes, and for
    // its mode and times; -1 when no write is open. It stays owned by this object.
    int Fd() const { return m_fd; }
    // Writes all size bytes at the handle's position. Returns 0 or the errno; *written (when not
    // null) receives the bytes written, also those before a failure.
    int Write(const void* data, size_t size, size_t* written = nullptr);
    // Syncs and closes the temporary file, renames (or links) it onto the name and syncs the
    // folder. Returns 0 or the errno of the failed step (in *failedAt when not null); after a
    // failure the temporary file is gone and the name holds what it held before. Without an
    // open write it fails with EBADF.
    int Commit(NerAtomicStep* failedAt = nullptr);
    // Closes and removes the temporary file; nothing to do when no write is open.
    void Abandon();

private:
    void Clear();

    int m_folderFd = -1; // the target's folder, an O_PATH handle
    int m_fd = -1;       // the temporary file
    std::string m_path;  // the target as given, for the test seam
    std::string m_name;  // the target's name in its folder
    std::string m_temp;  // the temporary file's name in it
    bool m_noReplace = false;
    bool m_likeReplaced = false;
};

// Puts an open unnamed file (made with O_TMPFILE) under name in the folder dirFd, never over an
// existing name: 0, or the errno (EEXIST when the name is taken). Through /proc/self/fd where it
// is mounted, else through the descriptor itself, which only a process with CAP_DAC_READ_SEARCH
// may link.
int NerLinkUnnamedFile(int fd, int dirFd, const char* name);

// --- test seam -------------------------------------------------------------------------------

// Lets tests see the steps of every whole-file write in the order they are made, and make one
// fail: the hook runs before the step with the target's path as the writer was given it, and a
// non-zero errno is reported as the step's own failure without making it (a refused folder sync
// is skipped, as a real one would be). Write is each write of content, Sync the file's sync,
// Rename the rename or link onto the name, SyncFolder the folder's sync. Null removes it; set it
// from one thread while no write runs.
enum class NerAtomicFileCall { Write, Sync, Rename, SyncFolder };
using NerAtomicFileHook = int (*)(NerAtomicFileCall call, const char* path, void* context);
void NerSetAtomicFileHookForTests(NerAtomicFileHook hook, void* context);
