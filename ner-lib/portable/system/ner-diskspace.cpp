/*
 * Measures disk space through statvfs and adds up what a folder tree occupies, handing failures
 * back as an error kind and text. The free-space figures feed a low-space test, whose verdict
 * becomes a message for the caller and, on request, a log line. The tree walk is separate: it
 * lists folders through open descriptors and charges entries in clusters of the size the caller
 * passes in. The only state kept here is the program's folder, looked up once per process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileops-internal.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"

namespace NER {

using namespace fileops;

namespace {

constexpr ULONGLONG kMiB = 1048576ULL;
constexpr ULONGLONG kLowFloor = 100 * kMiB;
constexpr ULONGLONG kLowCeiling = 5120 * kMiB;

bool StatFileSystem(const CStringW& path, struct statvfs& vfs, DWORD& eErr, CStringW& sErr) {
    if (!(path.FindChar(u'\\') < 0))
        NerAssertReport("ner-file", __LINE__, 0, u"sPath.Find('\\\\') < 0", 1);
    CStringA native;
    if (!NativePath(path, native, eErr, sErr))
        return false;
    if (::statvfs(native.GetString(), &vfs) != 0) {
        SystemFailure(errno, NerErrnoObject::Folder, CStringW(), eErr, sErr);
        // A failed statvfs counts as general whatever its errno was; only the text tells the
        // reason.
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

const CStringW& ProgramFolder() {
    // The language runs this initialiser once, even when several threads arrive together.
    static const CStringW folder = [] {
        CStringW f;
        NerGetModuleFolder(f);
        return f;
    }();
    return folder;
}

// A started cluster counts whole, and an empty file is charged one too. With clusters of 4096,
// sizes 0 and 4096 give 4096, while 4097 gives 4096 / 4096 + 1 = 2 clusters, 8192. Subtracting 1
// keeps an exact multiple from gaining a cluster, and the test for 0 keeps the unsigned
// subtraction from wrapping. A cluster of 0 turns the rounding off.
ULONGLONG RoundToClusters(ULONGLONG size, ULONGLONG cluster) {
    if (cluster == 0)
        return size;
    return cluster * ((size == 0 ? 0 : (size - 1) / cluster) + 1);
}

// Adds the content of the open folder; subfolders are opened below it without following links.
bool UsageAt(int folderFd, ULONGLONG cluster, ULONGLONG& total, DWORD& eErr, CStringW& sErr) {
    std::vector<FolderEntry> entries;
    if (int err = ReadFolderAt(folderFd, entries))
        return SystemFailure(err, NerErrnoObject::Folder, u"cannot read folder: ", eErr, sErr);
    for (const FolderEntry& entry : entries) {
        if (S_ISREG(entry.st.st_mode)) {
            total += RoundToClusters(static_cast<ULONGLONG>(entry.st.st_size), cluster);
        } else if (S_ISDIR(entry.st.st_mode)) {
            // The cluster for the subfolder itself comes on top of its content; the folder the
            // walk starts from is not charged.
            total += cluster;
            FdHolder sub(OpenFolderNoFollow(folderFd, entry.name.c_str()));
            if (sub.Get() < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    continue; // became a link since it was listed: counted, not followed
                return SystemFailure(errno, NerErrnoObject::Folder, u"cannot read folder: ", eErr, sErr);
            }
            if (!UsageAt(sub.Get(), cluster, total, eErr, sErr))
                return false;
        } else {
            total += cluster; // links and special items take one cluster
        }
    }
    return true;
}

} // namespace

bool NerGetDiskFreeSpace(const CStringW& path, ULONGLONG& available, ULONGLONG& free, ULONGLONG& total,
                         DWORD& eErr, CStringW& sErr) {
    available = 0;
    free = 0;
    total = 0;
    struct statvfs vfs;
    if (!StatFileSystem(path, vfs, eErr, sErr))
        return false;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is 0.
    const ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out the blocks reserved for root, which f_bfree includes, so available may
    // be smaller than free.
    available = static_cast<ULONGLONG>(vfs.f_bavail) * unit;
    free = static_cast<ULONGLONG>(vfs.f_bfree) * unit;
    total = static_cast<ULONGLONG>(vfs.f_blocks) * unit;
    return true;
}

bool NerGetClusterSize(const CStringW& path, ULONGLONG& clusterSize, DWORD& eErr, CStringW& sErr) {
    clusterSize = 0;
    struct statvfs vfs;
    if (!StatFileSystem(path, vfs, eErr, sErr))
        return false;
    clusterSize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    return true;
}

// Low means under 5% of the disk or under 100 MiB, but never at 5 GiB or more. On a 200 GiB disk,
// 8 GiB is below the 5% share of 10 GiB yet not low; on a 1 GiB disk, 90 MiB is above the share
// yet low. The product is taken in 128 bits so that it cannot overflow.
bool NerIsDiskSpaceLow(ULONGLONG available, ULONGLONG total) {
    const bool belowShare = static_cast<unsigned __int128>(available) * 20 < total;
    return (belowShare || available < kLowFloor) && available < kLowCeiling;
}

CStringW NerLowDiskSpaceMessage(const CStringW& folder, ULONGLONG available) {
    CStringW message;
    message.Format(u"System disk (%s) space is way too low: %lld Mbytes", folder,
                   static_cast<LONGLONG>(available / kMiB));
    return message;
}

void NerCheckDiskSpaceOf(const CStringW& folder, bool log, bool& bLow, CStringW& sMessage) {
    bLow = false;
    ULONGLONG available = 0, free = 0, total = 0;
    DWORD eErr = 0;
    CStringW sErr;
    // A failed query is logged even when log is false; bLow then stays false and sMessage is left
    // alone.
    if (!NerGetDiskFreeSpace(folder, available, free, total, eErr, sErr)) {
        NerMainLog().Printf(u"Disk of %s: free space error=%s\n", folder.Left(20), sErr);
        return;
    }
    // The counts are for a reader of the log: grouped as the user's locale writes numbers.
    if (log)
        NerMainLog().Printf(u"Disk of %s: avail=%s free=%s total=%s\n", folder.Left(20),
                            NerFormatInt64(static_cast<int64_t>(available)),
                            NerFormatInt64(static_cast<int64_t>(free)),
                            NerFormatInt64(static_cast<int64_t>(total)));
    if (NerIsDiskSpaceLow(available, total)) {
        bLow = true;
        sMessage = NerLowDiskSpaceMessage(folder, available);
        if (log)
            NerMainLog().Printf(u"%s\n", sMessage);
    }
}

void NerCheckSystemDiskSpace(bool log, bool& bLow, CStringW& sMessage) {
    NerCheckDiskSpaceOf(ProgramFolder(), log, bLow, sMessage);
}

// The usage is added to total, which is not reset here, so a caller can sum several folders. After
// a failure total holds what was counted up to that point.
bool NerGetFolderDiskUsage(const CStringW& folder, ULONGLONG clusterSize, ULONGLONG& total, DWORD& eErr,
                           CStringW& sErr) {
    CStringA native;
    if (!NativePath(folder, native, eErr, sErr))
        return false;
    // The named folder itself may be a link to count through, as a listing of it would read it.
    FdHolder fd(::open(native.GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        return SystemFailure(errno, NerErrnoObject::Folder, u"cannot read folder: ", eErr, sErr);
    return UsageAt(fd.Get(), clusterSize, total, eErr, sErr);
}

} // namespace NER
