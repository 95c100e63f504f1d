// The runners' one-instance lock in the profile's own lock folder.
#include "synclib/runner/runner-lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool Refuse(DWORD& eErr, CStringW& sErr, const CStringW& what, int err) {
    const DWORD code = NerErrnoToWin32(err);
    sErr = what + u": " + NerGetErrorTextAndCode(code, eErr);
    return false;
}

// How long a lock held by someone is tried again before it counts as held: far longer than a
// look at it lasts.
constexpr int kHeldTries = 5;
constexpr useconds_t kHeldRetryUs = 40000;

// Whose a lock folder or file may be: the caller's, or for root also the profile's owner.
bool TrustedOwner(uid_t owner, uid_t profileOwner) {
    const uid_t me = ::geteuid();
    return owner == me || (me == 0 && owner == profileOwner);
}

} // namespace

CStringW KrRunnerLockFileName(bool bJobServerRunner) {
    return bJobServerRunner ? u"{B26B00DA-2E5D-4CF2-83C5-911198C0F000}.lock"
                            : u"{B26B00DA-2E5D-4CF2-83C5-911198C0F001}.lock";
}

KrRunnerInstanceLock::~KrRunnerInstanceLock() {
    Release();
}

void KrRunnerInstanceLock::Release() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

KrRunnerInstanceLock::Result KrRunnerInstanceLock::Take(const CStringW& sProfileFolder, bool bJobServerRunner,
                                                        DWORD& eErr, CStringW& sErr) {
    Release();
    CStringA profile;
    if (!NerPathToNative(sProfileFolder, profile, eErr, sErr))
        return kFailed;
    const int profileFd = ::open(profile.GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (profileFd < 0)
        return Refuse(eErr, sErr, u"Cannot open profile folder " + sProfileFolder, errno), kFailed;
    struct stat st {};
    ::fstat(profileFd, &st);
    const uid_t profileOwner = st.st_uid;
    if (::mkdirat(profileFd, "locks", 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        ::close(profileFd);
        return Refuse(eErr, sErr, u"Cannot make the runner's lock folder in " + sProfileFolder, err), kFailed;
    }
    const int dirFd = ::openat(profileFd, "locks", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int dirErr = errno;
    ::close(profileFd);
    const CStringW folder = sProfileFolder + u"/locks";
    if (dirFd < 0)
        return Refuse(eErr, sErr, u"Cannot open the runner's lock folder " + folder, dirErr), kFailed;
    if (::fstat(dirFd, &st) != 0 || !TrustedOwner(st.st_uid, profileOwner)) {
        ::close(dirFd);
        return Refuse(eErr, sErr, u"The runner's lock folder " + folder + u" is not the user's", EACCES),
               kFailed;
    }
    // Closed to others whatever made it: nobody else may put a file into it.
    if ((st.st_mode & 077) != 0 && ::fchmod(dirFd, 0700) != 0) {
        const int err = errno;
        ::close(dirFd);
        return Refuse(eErr, sErr, u"Cannot close the runner's lock folder " + folder, err), kFailed;
    }
    const CStringA name = NerWideToUtf8(KrRunnerLockFileName(bJobServerRunner));
    const int fd =
        ::openat(dirFd, name.GetString(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openErr = errno;
    ::close(dirFd);
    if (fd < 0)
        return Refuse(eErr, sErr, u"Cannot open the runner's lock in " + folder, openErr), kFailed;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        !TrustedOwner(st.st_uid, profileOwner)) {
        ::close(fd);
        return Refuse(eErr, sErr, u"The runner's lock in " + folder + u" is not the user's", EACCES), kFailed;
    }
    for (int tries = 1; ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
        if (errno == EINTR)
            continue;
        // Another program's look at the lock holds it shared for a moment (KrRunnerLockHolder):
        // a runner starting just then waits for the look to end.
        if (errno == EWOULDBLOCK && tries < kHeldTries) {
            ::usleep(kHeldRetryUs);
            continue;
        }
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return kHeld;
        return Refuse(eErr, sErr, u"Cannot take the runner's lock in " + folder, err), kFailed;
    }
    m_fd = fd;
    return kTaken;
}

bool KrRunnerLockHolder(const CStringW& sProfileFolder, bool bJobServerRunner, int& pid) {
    pid = 0;
    CStringA profile;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerPathToNative(sProfileFolder, profile, eErr, sErr))
        return false;
    const int profileFd = ::open(profile.GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (profileFd < 0)
        return false;
    const int dirFd = ::openat(profileFd, "locks", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(profileFd);
    if (dirFd < 0)
        return false;
    const CStringA name = NerWideToUtf8(KrRunnerLockFileName(bJobServerRunner));
    const int fd = ::openat(dirFd, name.GetString(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dirFd);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // A shared lock taken at once means nobody holds it; it is let go at once.
    int rc;
    while ((rc = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!held)
        return false;
    // The holder by the kernel's table: "1: FLOCK  ADVISORY  WRITE 4242 fd:01:393462 0 EOF" (a
    // waiter's line reads "1: -> FLOCK ..."). A file system that shows another device number
    // than its locks carry leaves the holder unnamed.
    std::ifstream table("/proc/locks");
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, holder, where;
        fields >> number >> kind >> mode >> access >> holder >> where;
        if (kind == "FLOCK" && access == "WRITE" && where == device) {
            pid = std::atoi(holder.c_str());
            break;
        }
    }
    return true;
}

} // namespace NER
