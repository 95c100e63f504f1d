/*
 * Remembers, in small files inside a side's mirror folder, which device held the side's local root
 * when its state was recorded, and whether a first sync was begun and not yet cleared. Recording
 * writes either a "dev=major:minor" text or the plain word "saved"; the later check compares the
 * former with the device found now and fails on a difference. The first-sync marker is a separate
 * file whose mere existence carries the answer.
 */
#include "synclib/engine/side-device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "krfilesys/local/WinFileSys.h"
#include "platform/atomicfile.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-path.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-job.h"

namespace NER {

const char16_t* const kKrSideDeviceFileName = u"_root_device.kri";
const char16_t* const kKrFirstSyncFileName = u"_first_sync.kri";

namespace {

constexpr int kPropLocalVolume = 116; // a volume of this computer, not a share's

bool RecordPath(const CSyncJob& job, int side, CStringW& sPath) {
    CStringW mirror;
    DWORD e = 0;
    CStringW t;
    if (!KrGetMirrorFolder(&job, side, CStringW(), mirror, e, t))
        return false;
    sPath = mirror + u"/" + kKrSideDeviceFileName;
    return true;
}

// Drops the record's prefix for the message, so "dev=8:1" is shown as "8:1".
CStringW Shown(const CStringA& device) {
    CStringA text = device;
    if (text.StartsWith("dev="))
        text = text.Mid(4);
    return CStringW(text);
}

} // namespace

// With bNearest, a missing path is replaced by its parent until a folder exists: if
// "/mnt/disk/new" is absent, "/mnt/disk" is tried next, then "/mnt" and "/". An error other than
// ENOENT ends the search, as does a path that exists but isn't a folder. sDevice is set only on
// success.
bool KrDeviceOfLocalPath(const CStringW& sPath, bool bNearest, CStringA& sDevice) {
    CStringW path = sPath;
    for (;;) {
        struct statx st {};
        if (!path.IsEmpty() && ::statx(AT_FDCWD, NerPathToNative(path).GetString(), AT_STATX_SYNC_AS_STAT,
                                       STATX_TYPE, &st) == 0) {
            if (!S_ISDIR(st.stx_mode))
                return false;
            sDevice.Format("dev=%u:%u", st.stx_dev_major, st.stx_dev_minor);
            return true;
        }
        if (!bNearest || errno != ENOENT)
            return false;
        const int slash = path.ReverseFind(u'/');
        if (slash < 0 || path == u"/")
            return false;
        path = slash == 0 ? CStringW(u"/") : path.Left(slash);
    }
}

bool KrSideLocalRoot(KrFileSys* pFS, CStringW& sPath) {
    if (pFS == nullptr)
        return false;
    // A wrapping file system is judged by its target, since the cast and the volume property must
    // concern the same object.
    KrFileSys* target = pFS->GetTargetFileSys() != nullptr ? pFS->GetTargetFileSys() : pFS;
    auto* local = dynamic_cast<WinFileSys*>(target);
    if (local == nullptr || !target->GetFSpropBool(kPropLocalVolume) || local->GetLocalRoot().IsEmpty())
        return false;
    sPath = local->GetLocalRoot();
    return true;
}

void KrRecordSideDevice(const CSyncJob& job, int side, KrFileSys* pFS) {
    CStringW root, record;
    if (!RecordPath(job, side, record))
        return;
    // A side of another store has no device: its record only says that its state was saved.
    CStringA device = "saved";
    // A local root whose device can't be read leaves the old record untouched, rather than
    // overwriting it with "saved".
    if (KrSideLocalRoot(pFS, root) && !KrDeviceOfLocalPath(root, false, device))
        return;
    CStringA stored;
    DWORD e = 0;
    CStringW t;
    // An unchanged record isn't rewritten.
    if (NerReadFileToStringA(record, 64, stored, e, t) && stored == device)
        return;
    NerWriteFileAtomic(NerPathToNative(record).GetString(), device.GetString(),
                       static_cast<size_t>(device.GetLength()));
}

namespace {

bool FirstSyncPath(const CSyncJob& job, int side, CStringW& sMirror, CStringW& sPath) {
    DWORD e = 0;
    CStringW t;
    if (!KrGetMirrorFolder(&job, side, CStringW(), sMirror, e, t))
        return false;
    sPath = sMirror + u"/" + kKrFirstSyncFileName;
    return true;
}

} // namespace

void KrNoteFirstSync(const CSyncJob& job, int side, bool bBegun) {
    CStringW mirror, record;
    if (!FirstSyncPath(job, side, mirror, record))
        return;
    DWORD e = 0;
    CStringW t;
    // Ending a first sync removes the marker; a missing one is fine.
    if (!bBegun) {
        if (NerPathExists(record))
            NerDeleteFile(record, e, t);
        return;
    }
    // An existing marker is kept as it is. Otherwise the mirror folder must exist before the
    // marker can be written into it.
    if (NerPathExists(record) || !NerCreateFolderPath(mirror, kNerAttrUnixMode | 0755, e, t))
        return;
    NerWriteFileAtomic(NerPathToNative(record).GetString(), "begun", 5);
}

bool KrFirstSyncUnfinished(const CSyncJob& job, int side) {
    CStringW mirror, record;
    return FirstSyncPath(job, side, mirror, record) && NerPathExists(record);
}

bool KrSideStateWasSaved(const CSyncJob& job, int side) {
    CStringW record;
    return RecordPath(job, side, record) && NerPathExists(record);
}

// Returns false only when a recorded device and a current one are both known and differ. A missing
// record, a "saved" record, a non-local side or an unreadable device passes, as does a side set to
// unmount on disconnect.
bool KrCheckSideDevice(const CSyncJob& job, int side, KrFileSys* pFS, bool bNearest, DWORD& eErr,
                       CStringW& sErr) {
    const KrFolderOptions& opts = (side == 0 ? job.m_options.Side1 : job.m_options.Side2).m_Eff_Opts;
    CStringW root, record;
    if (opts.bUnMountOnDisconnect || !KrSideLocalRoot(pFS, root) || !RecordPath(job, side, record))
        return true;
    CStringA stored, device;
    DWORD e = 0;
    CStringW t;
    if (!NerReadFileToStringA(record, 64, stored, e, t) || !stored.StartsWith("dev=") ||
        !KrDeviceOfLocalPath(root, bNearest, device) || device == stored)
        return true;
    KrStateScanAddTexts();
    return NerFail(eErr, sErr, 6,
                   CLocalizedString::LookupFormat3(Str_Msg_SideDeviceChanged, pFS->MakeFullPath(CStringW()),
                                                   Shown(device), Shown(stored)));
}

} // namespace NER
