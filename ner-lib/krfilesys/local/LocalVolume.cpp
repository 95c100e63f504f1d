/*
 * Matches a path's resolved location against the kernel's mount table to describe the volume
 * beneath it, and filters the same table into a list of volumes. The type name comes from the
 * table and a magic number from statfs, and either can set the FAT and network flags. Errors pass
 * through the thread's last error, from which the Win32 number is read back.
 */
#include "krfilesys/local/LocalVolume.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "platform/errors.h"
#include "platform/mounts.h"

namespace NER {

namespace {

bool TypeIn(const CStringA& type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (type == n)
            return true;
    return false;
}

CStringW Wide(const std::string& bytes) {
    return NerPathFromNative(bytes.data(), static_cast<int>(bytes.size()));
}

// Returns false so that a caller can report and leave in one statement. The number and text are
// read back from the last error, so it has to be set first.
bool Failure(int err, DWORD& win32, CStringW& sErr) {
    NerSetLastErrno(err, NerErrnoObject::Folder);
    win32 = NerGetLastError();
    sErr = NerGetLastErrorText();
    return false;
}

// The kernel's own mounts and those of its services, which hold nothing a user syncs.
bool IsSystemMountPoint(const std::string& point) {
    for (const char* top : {"/proc", "/sys", "/dev", "/run"}) {
        const size_t n = std::char_traits<char>::length(top);
        // The match ends at a path separator: "/dev" and "/dev/shm" count as system mounts,
        // "/development" does not.
        if (point.compare(0, n, top) == 0 && (point.size() == n || point[n] == '/'))
            return true;
    }
    return false;
}

bool IsPseudoFsType(const CStringA& type) {
    return TypeIn(type, {"proc",       "sysfs",      "devtmpfs", "devpts",      "cgroup", "cgroup2",
                         "securityfs", "debugfs",    "tracefs",  "bpf",         "pstore", "mqueue",
                         "hugetlbfs",  "fusectl",    "configfs", "binfmt_misc", "autofs", "efivarfs",
                         "selinuxfs",  "rpc_pipefs", "nsfs",     "nfsd"});
}

} // namespace

bool KrIsFatFsType(const CStringA& type) {
    return TypeIn(type, {"vfat", "msdos", "exfat"});
}

bool KrIsWebDavFsType(const CStringA& type) {
    return TypeIn(type, {"davfs", "fuse.davfs", "fuse.davfs2"});
}

// WebDAV types count as network types too, so a volume with m_bWebDav set also has m_bNetwork set.
bool KrIsNetworkFsType(const CStringA& type) {
    return TypeIn(type, {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p"}) || KrIsWebDavFsType(type);
}

CStringW KrLocalVolumeFacts::Details() const {
    CStringW text;
    // In a wide format %S takes a narrow string, which the type is; the source is wide and takes
    // %s.
    text.Format(u"type=%S vol=%s flags=%X", m_sFsType, m_sSource, m_nMountFlags);
    return text;
}

bool KrReadLocalVolumeIn(const CStringW& mountInfoFile, const CStringW& path, KrLocalVolumeFacts& facts,
                         DWORD& win32, CStringW& sErr) {
    // Cleared before the first step that can fail, so a failed call leaves default facts and not
    // those of an earlier volume.
    facts = KrLocalVolumeFacts();
    const CStringA native = NerPathToNative(path);
    struct statfs sf {};
    if (::statfs(native.GetString(), &sf) != 0)
        return Failure(errno, win32, sErr);
    // The mount table knows nothing of symbolic links, so the path is resolved first; otherwise a
    // link to another volume would be matched to the volume that holds the link.
    char* real = ::realpath(native.GetString(), nullptr);
    if (!real)
        return Failure(errno, win32, sErr);
    const std::string normal = NerNormalAbsolutePath(real);
    std::free(real);
    std::vector<NerMountEntry> mounts;
    int err = 0;
    if (!NerReadMountInfo(std::string(NerPathToNative(mountInfoFile).GetString()), mounts, err))
        return Failure(err, win32, sErr);
    const NerMountEntry* m = NerFindMountOf(mounts, normal);
    if (!m)
        return Failure(ENOENT, win32, sErr);
    facts.m_sFsType = CStringA(m->fsType.c_str());
    facts.m_sSource = Wide(m->source);
    facts.m_sMountPoint = Wide(m->mountPoint);
    // ST_VALID only says that the kernel filled the field.
    facts.m_nMountFlags = static_cast<DWORD>(sf.f_flags) & ~static_cast<DWORD>(0x0020);
    facts.m_bFat =
        KrIsFatFsType(facts.m_sFsType) || sf.f_type == MSDOS_SUPER_MAGIC || sf.f_type == EXFAT_SUPER_MAGIC;
    facts.m_bWebDav = KrIsWebDavFsType(facts.m_sFsType);
    // FUSE file systems share one magic number, so sshfs and davfs are recognised by their type
    // name alone.
    facts.m_bNetwork = KrIsNetworkFsType(facts.m_sFsType) || sf.f_type == NFS_SUPER_MAGIC ||
                       sf.f_type == SMB_SUPER_MAGIC ||
                       sf.f_type == static_cast<decltype(sf.f_type)>(CIFS_SUPER_MAGIC) ||
                       sf.f_type == static_cast<decltype(sf.f_type)>(SMB2_SUPER_MAGIC);
    // A volume without ACL support refuses the attribute itself; one with support but no ACL
    // on the folder only says there is none.
    errno = 0;
    // A size of zero asks only for the attribute's length, so no buffer is needed.
    facts.m_bPosixAcls =
        ::getxattr(native.GetString(), "system.posix_acl_access", nullptr, 0) >= 0 || errno == ENODATA;
    facts.m_bCompression = sf.f_type == BTRFS_SUPER_MAGIC;
    return true;
}

bool KrReadLocalVolume(const CStringW& path, KrLocalVolumeFacts& facts, DWORD& win32, CStringW& sErr) {
    return KrReadLocalVolumeIn(u"/proc/self/mountinfo", path, facts, win32, sErr);
}

// Entries are added to what the caller's vector already holds; when the table cannot be read, the
// vector is left as it was.
bool KrListLocalVolumes(const CStringW& mountInfoFile, std::vector<KrLocalVolumeEntry>& volumes,
                        DWORD& win32) {
    std::vector<NerMountEntry> mounts;
    int err = 0;
    if (!NerReadMountInfo(std::string(NerPathToNative(mountInfoFile).GetString()), mounts, err)) {
        NerSetLastErrno(err, NerErrnoObject::File);
        win32 = NerGetLastError();
        return false;
    }
    std::vector<std::pair<unsigned, unsigned>> seen;
    for (const NerMountEntry& m : mounts) {
        const CStringA type(m.fsType.c_str());
        // A root other than "/" means that the mount shows only a folder inside its file system.
        if (m.root != "/" || IsSystemMountPoint(m.mountPoint) || IsPseudoFsType(type))
            continue;
        bool dup = false;
        // The device number identifies a volume: if 8:1 is mounted on /data and later on /mnt,
        // only /data is listed.
        for (const auto& d : seen)
            dup = dup || (d.first == m.major && d.second == m.minor);
        if (dup)
            continue;
        seen.emplace_back(m.major, m.minor);
        KrLocalVolumeEntry e;
        e.m_sMountPoint = Wide(m.mountPoint);
        e.m_sFsType = type;
        e.m_sSource = Wide(m.source);
        // A later mount on the same point hides the earlier one.
        bool replaced = false;
        // The newer volume takes over the older one's place in the list: 8:1 and then 8:2 on /mnt
        // leave one entry, describing 8:2.
        for (KrLocalVolumeEntry& v : volumes) {
            if (v.m_sMountPoint == e.m_sMountPoint) {
                v = e;
                replaced = true;
            }
        }
        if (!replaced)
            volumes.push_back(e);
    }
    return true;
}

} // namespace NER
