// The runners' one-instance lock in the profile's own lock folder.
#include "synclib/runner/runner-lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
        return Refuse(eErr, sErr, u"The runner's lock folder " + folder + u" is not the user's", EACCES), kFailed;
    }
    // Closed to others whatever made it: nobody else may put a file into it.
    if ((st.st_mode & 077) != 0 && ::fchmod(dirFd, 0700) != 0) {
        const int err = errno;
        ::close(dirFd);
        return Refuse(eErr, sErr, u"Cannot close the runner's lock folder " + folder, err), kFailed;
    }
    const CStringA name = NerWideToUtf8(KrRunnerLockFileName(bJobServerRunner));
    const int fd = ::openat(dirFd, name.GetString(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openErr = errno;
    ::close(dirFd);
    if (fd < 0)
        return Refuse(eErr, sErr, u"Cannot open the runner's lock in " + folder, openErr), kFailed;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !TrustedOwner(st.st_uid, profileOwner)) {
        ::close(fd);
        return Refuse(eErr, sErr, u"The runner's lock in " + folder + u" is not the user's", EACCES), kFailed;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return kHeld;
        return Refuse(eErr, sErr, u"Cannot take the runner's lock in " + folder, err), kFailed;
    }
    m_fd = fd;
    return kTaken;
}

} // namespace NER
