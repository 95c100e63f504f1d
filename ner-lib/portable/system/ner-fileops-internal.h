// Pieces shared by the files of the copy, move and delete operations, the links, the disk
// measurements, the file facts and the log clean-up: the kernel path of a "/" path, the
// system-error texts, the test seam and the folder walk by handles that never follows a link.
// Not for use outside these files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "portable/system/ner-fileops.h"
#include "platform/errors.h"

namespace NER::fileops {

// The kernel's form of an absolute "/" path; a relative path fails, and so does one that holds
// a zero character (error 123).
bool NativePath(const CStringW& path, CStringA& native, DWORD& eErr, CStringW& sErr);

// Maps errno, stores it as the thread's last error and fills kind and text (prefix + system
// text). Returns false for the caller to pass on.
bool SystemFailure(int err, NerErrnoObject object, const CStringW& prefix, DWORD& eErr, CStringW& sErr);

// The errno a test hook asks the call to report, or 0 for the real call.
int HookedErrno(NerFileOpCall call, const char* nativePath);

// Deletes the file or link name below dirFd (AT_FDCWD for a full path); on a refusal the item
// is made writable and tried once more. path and nativePath name it for texts and the hook.
bool DeleteFileAt(int dirFd, const char* name, const CStringW& path, const char* nativePath, DWORD& eErr,
                  CStringW& sErr);

// One entry of a folder read by handle: its name and what lstat says of it.
struct FolderEntry {
    std::string name;
    struct stat st;
};

// Opens a folder below parentFd (AT_FDCWD for a full path) without following a link in its
// last component; -1 with errno set on failure (ELOOP or ENOTDIR for a link).
int OpenFolderNoFollow(int parentFd, const char* name);
// The entries of an open folder ("." and ".." left out), each described without following a
// link. An entry that vanishes while it is read is left out. The handle stays open and owned by
// the caller. Returns an errno, 0 on success.
int ReadFolderAt(int folderFd, std::vector<FolderEntry>& entries);

// Closes a handle when the holder goes.
class FdHolder {
public:
    explicit FdHolder(int fd = -1) : m_fd(fd) {}
    ~FdHolder();
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

} // namespace NER::fileops
