// Snapshots of volumes, through which the local file system reads a file that another program
// holds locked. There is at most one snapshot per volume in the process: the first local file
// system that needs it makes it, every other one that asks for the same volume shares it by a
// use count, and the last one to disconnect releases it. A snapshot is made in this process
// through the platform's snapshot facility (platform/snapshot.h, platform/vss.h), or by the
// elevated local server when failed operations may be repeated there (KrCanUseElevatedServer).
//
// Linux has no snapshot facility: its library cannot be opened, so every request fails with
// "Non-Elevated GetVolumeSnapshot: Cannot Init VSS DLL" (the library is looked for once per
// process), and no local read ever needs a snapshot there. The code is exercised against a
// fake facility.
//
// Volumes are mount points (the Linux form of a drive): a path belongs to the mount that holds
// it, and its place in the snapshot is the snapshot's device followed by the path below the
// mount point. Volume names are compared exactly, and a path belongs to a volume only at a
// component boundary. A file system stays bound to one volume until it disconnects.
//
// Failures report through the text alone; the caller's error code is left as it was (a copy of
// a locked file keeps its code 8). A snapshot that cannot be made leaves neither a table entry
// nor a binding behind, and a snapshot without a device is refused, so no path is ever built
// on an empty device.
//
// Threads: one process-wide lock (re-entrant) serialises every request of the process for its
// whole length, making a snapshot included, and the releases.
#pragma once

#include "krfilesys/local/ElevatedChannel.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-copyprogress.h"
#include "platform/unknown.h"

class INerVssBackupComponents;

namespace NER {

// The binding of one local file system: the volume it is bound to (empty: none) and that
// volume's snapshot device.
struct KrSnapshotBinding {
    CStringW m_sSnapVolume;
    CStringW m_sSnapDevice;
};

// A snapshot made in this process: it lives as long as the facility's backup-components object
// is held, and ends when it is released.
class CKrVssSnapshot {
public:
    CKrVssSnapshot() = default;
    ~CKrVssSnapshot() { Release(); }
    CKrVssSnapshot(const CKrVssSnapshot&) = delete;
    CKrVssSnapshot& operator=(const CKrVssSnapshot&) = delete;

    // Makes a snapshot of the volume; the device through which it is read, in "/" form.
    bool Make(const CStringW& sVolume, CStringW& sDevice, CStringW& sErr);
    // Completes the backup and lets the snapshot go; the outcome is reported to no one.
    void Release();
    bool IsHeld() const { return m_pComponents != nullptr; }

private:
    INerVssBackupComponents* m_pComponents = nullptr;
    GUID m_SnapshotSetId{};
};

// The path of the file inside the snapshot of its volume, the snapshot made (or shared) first;
// binds the file system to the volume. bLockedFiles and pProgress are the file system's
// copy-locked-files option and sink (messages at level 2).
bool KrShadowCopyOf(KrSnapshotBinding& binding, const CStringW& sPath, bool bLockedFiles,
                    ICopyProgress* pProgress, CStringW& sSnapshotPath, CStringW& sErr);
// The release at disconnect: the use count goes down, and the last user releases the snapshot
// ("Release Snapshot of Volume " and the volume to the sink). The binding is empty afterwards.
// A snapshot the file system holds for its GetVolumeSnapshot (pHeld) is let go in the same
// step, under the same lock.
void KrShadowCopyRelease(KrSnapshotBinding& binding, ICopyProgress* pProgress,
                         CKrVssSnapshot* pHeld = nullptr);
// A snapshot of the volume made directly, for a file system's GetVolumeSnapshot: the holder
// keeps it.
bool KrVolumeSnapshotDirect(const CStringW& sVolume, CKrVssSnapshot& holder, CStringW& sDevice,
                            CStringW& sErr);

// The number of file systems bound to the volume's snapshot, -1 when it has none (tests and
// diagnostics).
int KrSnapshotUseCount(const CStringW& sVolume);

// Test seam: the volume that holds a path (its mount point) and whether it lies on the network.
// Null restores the mount table's answer.
using KrSnapshotVolumeFn = bool (*)(const CStringW& sPath, CStringW& sRoot, bool& bNetwork);
KrSnapshotVolumeFn KrSetSnapshotVolumeForTesting(KrSnapshotVolumeFn fn);

} // namespace NER

using NER::CKrVssSnapshot;
using NER::KrSetSnapshotVolumeForTesting;
using NER::KrShadowCopyOf;
using NER::KrShadowCopyRelease;
using NER::KrSnapshotBinding;
using NER::KrSnapshotUseCount;
using NER::KrVolumeSnapshotDirect;
