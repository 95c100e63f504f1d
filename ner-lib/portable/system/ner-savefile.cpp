// Saving a whole settings file with its temporary file and its backup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "portable/system/ner-error.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-time.h"
#include "platform/atomicfile.h"
#include "platform/errors.h"

namespace NER {

namespace {

bool SystemFailure(const char16_t* what, const CStringW& path, int err, DWORD& eErr, CStringW& sErr) {
    sErr = CStringW(what) + path + u": " + NerGetErrorTextAndCode(NerErrnoToWin32(err), eErr);
    return false;
}

void SyncFolderOf(const CStringW& path) {
    CStringW folder;
    NerGetParentPath(folder, path);
    if (folder.IsEmpty())
        folder = u"/";
    const int fd = ::open(NerPathToNative(folder).GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The previous file gets the backup's name as a second name, so a file stands at the path at
// every moment; where names cannot be linked it is moved. Without a previous file the backup
// stays as it is: it may be the last good copy.
void KeepAsBackup(const CStringW& path, const CStringW& backup) {
    const CStringA from = NerPathToNative(path);
    const CStringA to = NerPathToNative(backup);
    struct stat st;
    if (::lstat(from.GetString(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    ::unlink(to.GetString());
    if (::link(from.GetString(), to.GetString()) != 0) {
        DWORD eErr = 0;
        CStringW sErr;
        NerMoveFile(path, backup, eErr, sErr);
    }
    // An older file may have been readable by others; its backup holds secrets too.
    const int fd = ::open(to.GetString(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

} // namespace

CStringW NerSaveBackupPath(const CStringW& sPath, bool bTimeStamped) {
    CStringW backup;
    if (!bTimeStamped) {
        NerReplaceExtension(backup, sPath, u".bak");
        return backup;
    }
    CStringW stamp;
    NerFormatTime(static_cast<int64_t>(::time(nullptr)), stamp, u"%Y-%m%d-%H%M%S");
    NerRemoveExtension(backup, sPath);
    return backup + u"-" + stamp + u".tic";
}

bool NerSaveFileKeepingBackup(const CStringW& sPath, const CStringW& sTempPath, const CStringW& sBackupPath,
                              const CStringA& content, DWORD& eErr, CStringW& sErr) {
    NerAtomicWriteOptions options;
    options.mode = 0600;
    options.exactMode = true;
    const int err = NerWriteFileAtomic(NerPathToNative(sTempPath).GetString(), content.GetString(),
                                       static_cast<size_t>(content.GetLength()), options);
    if (err != 0)
        return SystemFailure(u"Cannot write ", sTempPath, err, eErr, sErr);
    KeepAsBackup(sPath, sBackupPath);
    if (!NerMoveFile(sTempPath, sPath, eErr, sErr))
        return false;
    SyncFolderOf(sPath);
    return true;
}

} // namespace NER
