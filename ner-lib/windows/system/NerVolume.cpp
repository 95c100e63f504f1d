// Volume roots, drive types, labels and portable volume paths over the mount table.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "windows/system/NerFile.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/errors.h"
#include "platform/mounts.h"

namespace NER {

namespace {

struct Mount {
    CStringW sMountPoint;
    CStringW sRoot; // the folder of the file system that is mounted there ("/" unless a bind)
    CStringA sFsType;
    CStringW sSource;
    unsigned nMajor = 0;
    unsigned nMinor = 0;
    bool bReadOnly = false;
};

// The platform's table and the same entries in the system's text form, index for index.
struct Mounts {
    std::vector<NerMountEntry> native;
    std::vector<Mount> list;
};

CStringW Wide(const std::string& bytes) {
    return NerPathFromNative(bytes.data(), static_cast<int>(bytes.size()));
}

bool ReadWholeFile(const CStringW& path, std::string& bytes, DWORD& code) {
    int fd = ::open(NerPathToNative(path).GetString(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        code = NerErrnoToWin32(errno, NerErrnoObject::File);
        return false;
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = NerErrnoToWin32(errno, NerErrnoObject::File);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool ReadMounts(const NerVolumeSources& src, Mounts& mounts, DWORD& code) {
    int err = 0;
    if (!NerReadMountInfo(std::string(NerPathToNative(src.m_sMountInfo).GetString()), mounts.native, err)) {
        code = NerErrnoToWin32(err, NerErrnoObject::File);
        return false;
    }
    for (const NerMountEntry& e : mounts.native) {
        Mount m;
        m.sMountPoint = Wide(e.mountPoint);
        m.sRoot = Wide(e.root);
        m.sFsType = CStringA(e.fsType.c_str());
        m.sSource = Wide(e.source);
        m.nMajor = e.major;
        m.nMinor = e.minor;
        m.bReadOnly = e.readOnly;
        mounts.list.push_back(m);
    }
    return true;
}

// The normalised form of an absolute Linux path: dot segments resolved, no trailing "/".
CStringW NormalLinuxPath(const CStringW& sPath) {
    CStringW norm;
    NerNormalizePath(norm, sPath);
    while (norm.GetLength() > 1 && norm[norm.GetLength() - 1] == u'/')
        norm.Truncate(norm.GetLength() - 1);
    return norm.IsEmpty() ? CStringW(u"/") : norm;
}

bool IsLinuxPath(const CStringW& sPath) {
    return sPath.GetLength() >= 1 && sPath[0] == u'/' && !(sPath.GetLength() >= 2 && sPath[1] == u'/');
}

// The mount that holds the path: the longest mount point that is a whole-component prefix; of
// several mounts on one point the last, which hides the others.
const Mount* FindMount(const Mounts& mounts, const CStringW& path) {
    const NerMountEntry* e =
        NerFindMountOf(mounts.native, NerNormalAbsolutePath(std::string(NerPathToNative(path).GetString())));
    return e ? &mounts.list[static_cast<size_t>(e - mounts.native.data())] : nullptr;
}

std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The block device of a mount: the number mountinfo gives, or, for file systems that report an
// anonymous number (btrfs), the number of the source device node.
bool MountDevice(const Mount& m, unsigned& major, unsigned& minor) {
    if (m.nMajor != 0) {
        major = m.nMajor;
        minor = m.nMinor;
        return true;
    }
    struct stat st {};
    if (::stat(NerPathToNative(m.sSource).GetString(), &st) == 0 && S_ISBLK(st.st_mode)) {
        major = ::major(st.st_rdev);
        minor = ::minor(st.st_rdev);
        return true;
    }
    return false;
}

// The sysfs folder of the whole disk that carries the mount, empty when there is none.
std::string DiskFolder(const NerVolumeSources& src, const Mount& m) {
    unsigned major = 0, minor = 0;
    if (!MountDevice(m, major, minor))
        return std::string();
    std::string entry = std::string(NerPathToNative(src.m_sSysDevBlock).GetString()) + "/" +
                        std::to_string(major) + ":" + std::to_string(minor);
    std::string dev = RealPath(entry);
    if (dev.empty())
        return dev;
    struct stat st {};
    if (::stat((dev + "/partition").c_str(), &st) == 0) {
        size_t slash = dev.rfind('/');
        if (slash != std::string::npos && slash > 0)
            dev.erase(slash);
    }
    return dev;
}

bool IsRemovableDisk(const std::string& disk) {
    std::string flag;
    DWORD code = 0;
    if (disk.empty() || !ReadWholeFile(NerPathFromNative((disk + "/removable").c_str()), flag, code))
        return false;
    return !flag.empty() && flag[0] == '1';
}

DWORD BusOfDisk(const std::string& disk) {
    if (disk.empty())
        return kNerBusTypeUnknown;
    if (disk.find("/usb") != std::string::npos)
        return kNerBusTypeUsb;
    if (disk.find("/firewire") != std::string::npos || disk.find("/fw") != std::string::npos)
        return kNerBusType1394;
    if (disk.find("/mmc") != std::string::npos)
        return kNerBusTypeSd;
    if (disk.find("/nvme") != std::string::npos)
        return kNerBusTypeNvme;
    return kNerBusTypeUnknown;
}

bool FsTypeIn(const CStringA& type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (type == n)
            return true;
    return false;
}

UINT DriveTypeOfMount(const NerVolumeSources& src, const Mount& m) {
    if (FsTypeIn(m.sFsType, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "glusterfs",
                             "fuse.sshfs", "fuse.rclone", "davfs", "fuse.davfs2"}))
        return DRIVE_REMOTE;
    if (FsTypeIn(m.sFsType, {"tmpfs", "ramfs"}))
        return DRIVE_RAMDISK;
    if (FsTypeIn(m.sFsType, {"iso9660", "udf"}))
        return DRIVE_CDROM;
    const std::string disk = DiskFolder(src, m);
    // An optical drive is an sr device whatever the medium in it holds.
    const size_t slash = disk.rfind('/');
    if (slash != std::string::npos && disk.compare(slash + 1, 2, "sr") == 0)
        return DRIVE_CDROM;
    return IsRemovableDisk(disk) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

// udev writes a label's unsafe bytes as "\xHH".
CStringW DecodeLabelName(const std::string& name) {
    std::string bytes;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned value = 0;
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::sscanf(name.substr(i + 2, 2).c_str(), "%2x", &value) == 1 && std::isxdigit(name[i + 2]) &&
            std::isxdigit(name[i + 3])) {
            bytes += static_cast<char>(value);
            i += 3;
        } else {
            bytes += name[i];
        }
    }
    return NerUtf8ToWide(CStringA(bytes.data(), static_cast<int>(bytes.size())));
}

// The label of the mount's device: the by-label entry that is that device node, or that
// resolves to the same file as the mount's source. No entry: an unlabelled volume.
CStringW LabelOfMount(const NerVolumeSources& src, const Mount& m) {
    std::string folder = NerPathToNative(src.m_sByLabel).GetString();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return CStringW();
    unsigned major = 0, minor = 0;
    bool haveDevice = MountDevice(m, major, minor);
    std::string source = m.sSource.IsEmpty() || m.sSource[0] != u'/'
                             ? std::string()
                             : RealPath(NerPathToNative(m.sSource).GetString());
    CStringW label;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string entry = folder + "/" + name;
        struct stat st {};
        bool same = haveDevice && ::stat(entry.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
                    st.st_rdev == ::makedev(major, minor);
        if (!same && !source.empty())
            same = RealPath(entry) == source;
        if (same) {
            label = DecodeLabelName(name);
            break;
        }
    }
    ::closedir(dir);
    label.Trim();
    return label;
}

CStringW SystemText(DWORD code, DWORD& eErr) {
    return NerGetErrorTextAndCode(code, eErr);
}

// Looks up the mount of an absolute path; the code of the failure otherwise.
bool MountOfPath(const NerVolumeSources& src, const CStringW& sPath, Mounts& mounts, const Mount*& m,
                 DWORD& code) {
    CStringW copy = sPath;
    copy.ReplaceChar(u'\\', u'/');
    if (!IsLinuxPath(copy)) {
        code = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (!ReadMounts(src, mounts, code))
        return false;
    m = FindMount(mounts, NormalLinuxPath(copy));
    if (!m) {
        code = ERROR_PATH_NOT_FOUND;
        return false;
    }
    return true;
}

} // namespace

const NerVolumeSources& NerSystemVolumeSources() {
    static const NerVolumeSources sources;
    return sources;
}

// --- path forms -------------------------------------------------------------------------------

CStringW NerGetVolumeRootIn(const NerVolumeSources& src, const CStringW& sFolder0) {
    if (!(sFolder0.FindChar(u'\\') < 0))
        NerAssertReport("NerFile", 1102, 0, u"sFolder0.Find('\\\\') < 0", 1);
    if (sFolder0.IsEmpty() || sFolder0[0] == u'~')
        return CStringW();
    CStringW path = sFolder0;
    path.ReplaceChar(u'\\', u'/');
    if (IsLinuxPath(path)) {
        Mounts mounts;
        DWORD code = 0;
        if (!ReadMounts(src, mounts, code))
            return CStringW();
        const Mount* m = FindMount(mounts, NormalLinuxPath(path));
        return m ? NormalLinuxPath(m->sMountPoint) : CStringW();
    }
    path += u'/';
    int nBsIx = path.FindChar(u'/', 2);
    if (nBsIx < 0)
        return CStringW();
    if (path.FindChar(u':') >= 0)
        return path.Left(nBsIx);
    int next = path.FindChar(u'/', nBsIx + 1);
    if (next >= 0)
        return path.Left(next);
    return path.Left(path.GetLength() - 1);
}

CStringW NerGetVolumeRoot(const CStringW& sPath) {
    return NerGetVolumeRootIn(NerSystemVolumeSources(), sPath);
}

bool NerIsDriveRootIn(const NerVolumeSources& src, const CStringW& sPath) {
    CStringW root = NerGetVolumeRootIn(src, sPath);
    if (root.IsEmpty())
        return false;
    CStringW path = sPath;
    path.ReplaceChar(u'\\', u'/');
    if (IsLinuxPath(path))
        return NormalLinuxPath(path) == root;
    if (!(root.GetLength() == 2 && root[1] == u':'))
        return false;
    NerRemoveTrailingSlash(path);
    return path == root;
}

bool NerIsDriveRoot(const CStringW& sPath) {
    return NerIsDriveRootIn(NerSystemVolumeSources(), sPath);
}

// --- volumes and drives -----------------------------------------------------------------------

bool NerGetVolumeInformationIn(const NerVolumeSources& src, const CStringW& sPath, CStringW& sFsName,
                               CStringW& sVolumeName, DWORD& nFsFlags, DWORD& eErr, CStringW& sErr) {
    sFsName.Empty();
    sVolumeName.Empty();
    nFsFlags = 0;
    CStringW path = sPath;
    path.ReplaceChar(u'\\', u'/');
    struct statvfs vfs {};
    if (::statvfs(NerPathToNative(path).GetString(), &vfs) != 0) {
        sErr = SystemText(NerErrnoToWin32(errno, NerErrnoObject::Folder), eErr);
        return false;
    }
    Mounts mounts;
    const Mount* m = nullptr;
    DWORD code = 0;
    if (!MountOfPath(src, path, mounts, m, code)) {
        sErr = SystemText(code, eErr);
        return false;
    }
    // Callers test for the Windows names of the file systems whose rules differ (FAT's two
    // second times, NTFS); every other file system keeps its Linux name.
    static const struct {
        const char* linuxName;
        const char16_t* windowsName;
        bool caseBlind;
    } kNames[] = {{"vfat", u"FAT32", true},   {"msdos", u"FAT", true},   {"exfat", u"exFAT", true},
                  {"ntfs", u"NTFS", false},   {"ntfs3", u"NTFS", false}, {"udf", u"UDF", false},
                  {"iso9660", u"CDFS", false}};
    sFsName = NerUtf8ToWide(m->sFsType);
    bool caseBlind = false;
    for (const auto& n : kNames) {
        if (m->sFsType == n.linuxName) {
            sFsName = n.windowsName;
            caseBlind = n.caseBlind;
        }
    }
    nFsFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (!caseBlind)
        nFsFlags |= FILE_CASE_SENSITIVE_SEARCH | FILE_PERSISTENT_ACLS;
    if ((vfs.f_flag & ST_RDONLY) != 0 || m->bReadOnly)
        nFsFlags |= FILE_READ_ONLY_VOLUME;
    sVolumeName = LabelOfMount(src, *m);
    return true;
}

bool NerGetVolumeInformation(const CStringW& sPath, CStringW& sFsName, CStringW& sVolumeName, DWORD& nFsFlags,
                             DWORD& eErr, CStringW& sErr) {
    return NerGetVolumeInformationIn(NerSystemVolumeSources(), sPath, sFsName, sVolumeName, nFsFlags, eErr,
                                     sErr);
}

bool NerGetVolumeLabelIn(const NerVolumeSources& src, const CStringW& sRoot, CStringW& sLabel,
                         CStringW& sErr) {
    sLabel.Empty();
    Mounts mounts;
    const Mount* m = nullptr;
    DWORD code = 0;
    DWORD eErr = 0;
    if (!MountOfPath(src, sRoot, mounts, m, code)) {
        sErr = CStringW(u"cannot get volume name: ") + SystemText(code, eErr);
        return false;
    }
    sLabel = LabelOfMount(src, *m);
    return true;
}

bool NerGetVolumeLabel(const CStringW& sRoot, CStringW& sLabel, CStringW& sErr) {
    return NerGetVolumeLabelIn(NerSystemVolumeSources(), sRoot, sLabel, sErr);
}

UINT NerGetDriveTypeIn(const NerVolumeSources& src, const CStringW& sPath) {
    if (sPath.GetLength() >= 2 && sPath[0] == u'/' && sPath[1] == u'/')
        return DRIVE_REMOTE;
    if (sPath.GetLength() >= 2 && sPath[1] == u':' &&
        ((sPath[0] >= u'A' && sPath[0] <= u'Z') || (sPath[0] >= u'a' && sPath[0] <= u'z')))
        return DRIVE_NO_ROOT_DIR; // Linux has no drive letters
    Mounts mounts;
    const Mount* m = nullptr;
    DWORD code = 0;
    if (!MountOfPath(src, sPath, mounts, m, code))
        return DRIVE_UNKNOWN;
    return DriveTypeOfMount(src, *m);
}

UINT NerGetDriveType(const CStringW& sPath) {
    return NerGetDriveTypeIn(NerSystemVolumeSources(), sPath);
}

DWORD NerGetDriveBusTypeIn(const NerVolumeSources& src, const CStringW& sRoot) {
    Mounts mounts;
    const Mount* m = nullptr;
    DWORD code = 0;
    if (!MountOfPath(src, sRoot, mounts, m, code))
        return kNerBusTypeUnknown;
    return BusOfDisk(DiskFolder(src, *m));
}

DWORD NerGetDriveBusType(const CStringW& sRoot) {
    return NerGetDriveBusTypeIn(NerSystemVolumeSources(), sRoot);
}

bool NerIsRemovableOrFixedDriveIn(const NerVolumeSources& src, const CStringW& sPath) {
    if (!IsLinuxPath(sPath))
        return false;
    UINT type = NerGetDriveTypeIn(src, sPath);
    return type == DRIVE_REMOVABLE || type == DRIVE_FIXED;
}

bool NerIsRemovableOrFixedDrive(const CStringW& sPath) {
    return NerIsRemovableOrFixedDriveIn(NerSystemVolumeSources(), sPath);
}

bool NerIsPortableDriveIn(const NerVolumeSources& src, const CStringW& sPath) {
    if (!IsLinuxPath(sPath))
        return false;
    UINT type = NerGetDriveTypeIn(src, sPath);
    if (type == DRIVE_REMOVABLE)
        return true;
    if (type != DRIVE_FIXED)
        return false;
    DWORD bus = NerGetDriveBusTypeIn(src, sPath);
    return bus == kNerBusTypeUsb || bus == kNerBusType1394;
}

bool NerIsPortableDrive(const CStringW& sPath) {
    return NerIsPortableDriveIn(NerSystemVolumeSources(), sPath);
}

bool NerResolvePortablePathIn(const NerVolumeSources& src, const CStringW& sPath, CStringW& sResult,
                              CStringW& sErr) {
    if (sPath.IsEmpty() || sPath[0] != u'=')
        return false;
    int colon = sPath.FindChar(u':');
    if (colon < 2) {
        sErr = CStringW(u"bad portable path: ") + sPath;
        return false;
    }
    CStringW wanted = sPath.Mid(1, colon - 1);
    NerReplaceInvalidChars(wanted, false);
    CStringW rest = sPath.Mid(colon + 1);
    rest.ReplaceChar(u'\\', u'/');

    Mounts mounts;
    DWORD code = 0;
    if (!ReadMounts(src, mounts, code)) {
        DWORD eErr = 0;
        sErr = CStringW(u"portable volume not found: ") + sPath + u": " + SystemText(code, eErr);
        return false;
    }
    // A volume counts once: bind mounts of its subfolders and second mounts of the same device
    // would otherwise look like a second volume with the same label.
    std::vector<std::pair<unsigned, unsigned>> seen;
    const Mount* found = nullptr;
    CStringW foundLabel;
    for (const Mount& m : mounts.list) {
        if (m.sRoot != CStringW(u"/"))
            continue;
        unsigned major = 0, minor = 0;
        if (MountDevice(m, major, minor)) {
            bool dup = false;
            for (const auto& d : seen)
                dup = dup || (d.first == major && d.second == minor);
            if (dup)
                continue;
            seen.emplace_back(major, minor);
        }
        UINT type = DriveTypeOfMount(src, m);
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED)
            continue;
        CStringW label = LabelOfMount(src, m);
        if (label.IsEmpty())
            continue;
        NerReplaceInvalidChars(label, false);
        if (label.CompareNoCase(wanted) != 0)
            continue;
        CStringW point = NormalLinuxPath(m.sMountPoint);
        if (found) {
            sErr.Format(u"Two Portable volumes have the same name: %s on %s and %s on %s. Please give them "
                        u"different names",
                        foundLabel, NormalLinuxPath(found->sMountPoint), label, point);
            return false;
        }
        found = &m;
        foundLabel = label;
        sResult = point == CStringW(u"/") && rest.StartsWith(u"/") ? rest : point + rest;
    }
    if (!found) {
        sErr = CStringW(u"portable volume not found: ") + sPath;
        return false;
    }
    return true;
}

bool NerResolvePortablePath(const CStringW& sPath, CStringW& sResult, CStringW& sErr) {
    return NerResolvePortablePathIn(NerSystemVolumeSources(), sPath, sResult, sErr);
}

} // namespace NER
