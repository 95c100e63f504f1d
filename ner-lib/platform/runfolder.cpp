#include "platform/runfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"

namespace {

bool Empty(const char* s) {
    return s == nullptr || *s == '\0';
}

// A real folder (the last step not a link) owned by root that only root may change; errno
// tells why not. A folder this call just made gets exactly newMode (the umask has no say).
bool IsRootsOwn(const std::string& path, mode_t newMode = 0) {
    // Only a mode to set needs an open for reading: a user who may just pass through root's
    // folder (to reach the server's socket there) still gets it checked.
    int fd = ::open(path.c_str(), (newMode == 0 ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && (newMode == 0 || ::fchmod(fd, newMode) == 0);
    int err = errno;
    ::close(fd);
    errno = err;
    if (!ok)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Makes one level when it is missing and checks what is there.
bool MakeRootsFolder(const std::string& path, mode_t mode) {
    bool made = ::mkdir(path.c_str(), mode) == 0;
    if (!made && errno != EEXIST) {
        NerSetLastErrno(errno, NerErrnoObject::Folder);
        return false;
    }
    if (IsRootsOwn(path, made ? mode : 0))
        return true;
    // A link or a file where the folder belongs is refused like a folder of someone else.
    NerSetLastErrno(errno == ELOOP || errno == ENOTDIR ? EACCES : errno, NerErrnoObject::Folder);
    return false;
}

} // namespace

bool NerRootRuntimeFolder(const char* platformRoot, const char* unitRuntimeDirectory, std::string& folder) {
    NerSetLastError(ERROR_SUCCESS);
    if (!Empty(unitRuntimeDirectory) && unitRuntimeDirectory[0] == '/') {
        // systemd lists several folders with ":" between them; the first is the unit's own.
        std::string unit(unitRuntimeDirectory);
        unit.resize(unit.find(':') == std::string::npos ? unit.size() : unit.find(':'));
        if (IsRootsOwn(unit)) {
            folder = unit;
            return true;
        }
    }
    std::string run = "/run";
    if (!Empty(platformRoot)) {
        run = std::string(platformRoot) + "/run";
        // A test's own root and its /run may be of any mode; only the folder below must be root's.
        for (const std::string& level : {std::string(platformRoot), run}) {
            if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) {
                NerSetLastErrno(errno, NerErrnoObject::Folder);
                return false;
            }
        }
    }
    folder = run + "/korvelan-root";
    return MakeRootsFolder(folder, 0700);
}

bool NerRootRuntimeFolder(std::string& folder) {
    return NerRootRuntimeFolder(std::getenv("KR_PLATFORM_ROOT"), std::getenv("RUNTIME_DIRECTORY"), folder);
}
