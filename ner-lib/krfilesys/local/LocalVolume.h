// What the local file system needs to know of the volume that holds a folder: its file-system
// type, mount source and mount flags (statfs and the kernel's mount table), and what follows
// from them: FAT times and case-blind names (vfat, msdos, exfat), a WebDAV mount (davfs), a
// network volume (nfs, nfs4, cifs, smb3, fuse.sshfs, 9p and WebDAV), POSIX ACLs, compression
// (btrfs); and the mounted real file systems that the computer root lists as volumes.
//
// Paths are local "/" paths. Reentrant; nothing is kept between calls.
#pragma once

#include <vector>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

struct KrLocalVolumeFacts {
    CStringA m_sFsType;      // as the mount table names it: "ext4", "vfat", "fuse.sshfs"
    CStringW m_sSource;      // the mount source: a device, "server:/export", a URL
    CStringW m_sMountPoint;  // where the volume is mounted
    DWORD m_nMountFlags = 0; // statfs f_flags (ST_RDONLY, ST_NOSUID, ...)
    bool m_bFat = false;
    bool m_bWebDav = false;
    bool m_bNetwork = false;
    bool m_bPosixAcls = false;   // the volume keeps POSIX ACLs
    bool m_bCompression = false; // FS_COMPR_FL is honoured

    // "type=%s vol=%s flags=%X": type, mount source, mount flags.
    CStringW Details() const;
};

bool KrIsFatFsType(const CStringA& type);
bool KrIsWebDavFsType(const CStringA& type);
bool KrIsNetworkFsType(const CStringA& type);

// The facts of the volume that holds the path (links in the path are followed). Failure: the
// system's text, with the mapped Win32 number kept as the thread's last error.
bool KrReadLocalVolume(const CStringW& path, KrLocalVolumeFacts& facts, DWORD& win32, CStringW& sErr);
// The same with a mount table text of the caller's (tests).
bool KrReadLocalVolumeIn(const CStringW& mountInfoFile, const CStringW& path, KrLocalVolumeFacts& facts,
                         DWORD& win32, CStringW& sErr);

// A volume the computer root shows.
struct KrLocalVolumeEntry {
    CStringW m_sMountPoint;
    CStringA m_sFsType;
    CStringW m_sSource;
};

// The mounted real file systems: block-device, network and RAM (tmpfs, ramfs) volumes, each
// device once (bind mounts and second mounts left out), and none of the system's own mounts
// under /proc, /sys, /dev and /run. In the mount table's order.
bool KrListLocalVolumes(const CStringW& mountInfoFile, std::vector<KrLocalVolumeEntry>& volumes,
                        DWORD& win32);

} // namespace NER

using NER::KrIsFatFsType;
using NER::KrIsNetworkFsType;
using NER::KrIsWebDavFsType;
using NER::KrListLocalVolumes;
using NER::KrLocalVolumeEntry;
using NER::KrLocalVolumeFacts;
using NER::KrReadLocalVolume;
using NER::KrReadLocalVolumeIn;
