// The device that holds a local side's root folder, kept beside the side's state in its mirror
// folder ("_root_device.kri", the text "dev=<major>:<minor>"). A folder on a volume that was
// unmounted is still there, as the empty mount point on the disk beneath; synchronised then, it
// would be emptied by the other side or empty it. So a side synchronised on one device is refused
// when its root is on another one now (or, for a root that is gone, when the place where it would
// be made again is), unless the side's folder options say that its volume moves between devices
// (UnmountOnDisconnect): such a volume gets another device number whenever it is attached anew.
//
// Only sides whose root is a folder of this computer have a device; every other side passes.
// The record is written after each save of the side's root state (for a side of another store it
// holds "saved" only) and deleted with the side's state files, so it also tells whether this job
// ever saved the side's state.
//
// Threads: the job's worker thread.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CSyncJob;

// The device of the folder at the local path as "dev=<major>:<minor>", links followed; with
// bNearest, of the nearest folder above it that exists when the path does not. False when no
// such folder is found.
bool KrDeviceOfLocalPath(const CStringW& sPath, bool bNearest, CStringA& sDevice);
// The local path of the side's root folder: for the local file system, also beneath a wrapper;
// false for every other file system.
bool KrSideLocalRoot(KrFileSys* pFS, CStringW& sPath);

// Records the device of the side's root in the side's mirror folder; nothing for a side without
// one. Failures are not errors: the record is written again after the next save.
void KrRecordSideDevice(const CSyncJob& job, int side, KrFileSys* pFS);
// Whether this job saved the side's root state before: the side's record exists. A side whose
// state file is gone lost its state only then; a first sync cut short before the side's turn to
// save never wrote it.
bool KrSideStateWasSaved(const CSyncJob& job, int side);
// False with the refusal (error 6) when the side has a record of its device and its root lies on
// another one now. bNearest: the root is missing, and the place where it would be made is looked
// at instead.
bool KrCheckSideDevice(const CSyncJob& job, int side, KrFileSys* pFS, bool bNearest, DWORD& eErr,
                       CStringW& sErr);
// The job's first sync of a side, begun and not yet ended: a record in the side's mirror folder,
// made when a sync begins on a side that had no state (bBegun) and removed when a sync pass ends
// unstopped. A first sync that was cut (stopped, killed, or its connection lost) leaves it, and
// the next run is let through the change limit as the first one was: its copies are still the
// first sync's. Failures are not errors.
void KrNoteFirstSync(const CSyncJob& job, int side, bool bBegun);
bool KrFirstSyncUnfinished(const CSyncJob& job, int side);
// The records' files in a mirror folder.
extern const char16_t* const kKrSideDeviceFileName; // "_root_device.kri"
extern const char16_t* const kKrFirstSyncFileName;  // "_first_sync.kri"

} // namespace NER

using NER::KrCheckSideDevice;
using NER::KrDeviceOfLocalPath;
using NER::KrFirstSyncUnfinished;
using NER::KrNoteFirstSync;
using NER::KrRecordSideDevice;
using NER::KrSideLocalRoot;
using NER::KrSideStateWasSaved;
