/*
 * Keeps a process-wide table of reference-counted volume snapshots and translates a path on a
 * volume into the matching path on the snapshot's device. KrShadowCopyOf finds the volume, shares
 * the table's entry or has MakeSnapshot build one, notes volume and device in the caller's
 * binding, and joins the device and the rest of the path. KrShadowCopyRelease goes back from the
 * binding's volume name to the entry and ends the snapshot with its last user.
 * CKrVssSnapshot::Make takes no lock itself; both roads to it here already hold the table's lock.
 */
#include "krfilesys/local/VolumeSnapshots.h"

#include <atomic>
#include <memory>

#include "krfilesys/local/LocalVolume.h"
#include "krfilesys/local/VssDll.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "portable/system/ner-error.h"
#include "windows/system/NerFile.h"
#include "platform/vss.h"

namespace NER {

namespace {

constexpr DWORD kInfinite = 0xFFFFFFFF;

// One volume's snapshot, shared by the file systems bound to it. It owns its members.
struct VolumeSnapshot {
    CStringW m_sVolume;
    // Counts bindings, not requests: a binding that asks for ten files of the volume adds one.
    int m_nUseCount = 0;
    CStringW m_sDevice;
    CKrElevatedChannel m_elevated; // connected when the local server made the snapshot
    CKrVssSnapshot m_local;        // holds the snapshot when this process made it
};

// The table of the process and its lock. Entries live from a snapshot's making to its release.
struct SnapshotTable {
    CNerCriticalSection m_cs;
    CNerMap<CStringW, VolumeSnapshot*> m_map;

    // Frees entries whose bindings were not released before the process ends; the destructor of
    // m_local then completes the backup.
    ~SnapshotTable() {
        for (POSITION pos = m_map.GetStartPosition(); pos != nullptr;)
            delete m_map.GetNextValue(pos);
        m_map.RemoveAll();
    }
    // The caller must hold m_cs, also for as long as it uses the entry, because the last release
    // deletes it.
    VolumeSnapshot* Find(const CStringW& sVolume) {
        VolumeSnapshot* p = nullptr;
        return m_map.Lookup(sVolume, p) ? p : nullptr;
    }
};

SnapshotTable& Table() {
    static SnapshotTable table;
    return table;
}

// Atomic because the test setter swaps it without the table's lock. VolumeOf loads it once, so the
// pointer it tests is the pointer it calls.
std::atomic<KrSnapshotVolumeFn> g_volumeFn{nullptr};

bool VolumeOf(const CStringW& sPath, CStringW& sRoot, bool& bNetwork) {
    if (KrSnapshotVolumeFn fn = g_volumeFn.load())
        return fn(sPath, sRoot, bNetwork);
    sRoot = NerGetVolumeRoot(sPath);
    bNetwork = false;
    if (sRoot.IsEmpty())
        return false;
    KrLocalVolumeFacts facts;
    DWORD win32 = 0;
    CStringW sErr;
    // A volume whose facts cannot be read counts as local, so the request goes on and the snapshot
    // step decides.
    if (KrReadLocalVolume(sRoot, facts, win32, sErr))
        bNetwork = facts.m_bNetwork;
    return true;
}

void Tell(ICopyProgress* pProgress, const CStringW& sText) {
    if (pProgress)
        pProgress->Message(2, sText);
}

// A result of the facility: negative fails with the step's name and the system's text.
bool VssCheckHr(HRESULT hr, const char* step, CStringW& sErr) {
    if (hr >= 0)
        return true;
    sErr.Format(u"Failed %S: '%s'", step, NerGetWin32ErrorText(static_cast<DWORD>(hr)));
    return false;
}

// Waits for an asynchronous step; the object is released in every case.
bool VssWaitAsync(INerVssAsync* pAsync, const char* label, CStringW& sErr) {
    // A call that reported success without giving an async object is turned into a failure here,
    // as there is nothing to wait on.
    if (!pAsync) {
        sErr.Format(u"Failed %S: '%s'", label, NerGetWin32ErrorText(static_cast<DWORD>(E_POINTER)));
        return false;
    }
    bool ok = true;
    for (;;) {
        HRESULT hr = pAsync->Wait(kInfinite);
        if (hr < 0) {
            sErr.Format(u"Failed %S: '%s'", label, NerGetWin32ErrorText(static_cast<DWORD>(hr)));
            ok = false;
            break;
        }
        HRESULT status = 0;
        hr = pAsync->QueryStatus(&status, nullptr);
        if (hr < 0) {
            sErr.Format(u"Failed %S QueryStatus: '%s'", label, NerGetWin32ErrorText(static_cast<DWORD>(hr)));
            ok = false;
            break;
        }
        if (status != NER_VSS_S_ASYNC_PENDING)
            break;
    }
    pAsync->Release();
    return ok;
}

// The device object's name in "/" form: "\\?\" dropped and "\" turned into "/" when it has
// that prefix; a leading "/" in any case.
CStringW DevicePath(const char16_t* object) {
    // Example: "\\?\GLOBALROOT\Device\X" loses four characters, becomes "GLOBALROOT/Device/X", and
    // then gets its leading "/". A null or empty name stays empty, which lets MakeSnapshot refuse
    // it.
    CStringW device(object ? object : u"");
    if (device.StartsWith(u"\\\\?\\")) {
        device = device.Mid(4);
        device.ReplaceChar(u'\\', u'/');
    }
    if (!device.IsEmpty() && device[0] != u'/')
        device.Insert(0, u"/");
    return device;
}

// The path below the volume, or false when the path is not on it (whole components only).
bool PathBelow(const CStringW& sPath, const CStringW& sVolume, CStringW& sRest) {
    // The root volume needs its own case: cutting "/" off "/home/a" would leave "home/a", which
    // fails the component test below.
    if (sVolume == u"/") {
        if (sPath.IsEmpty() || sPath[0] != u'/')
            return false;
        sRest = sPath;
        return true;
    }
    if (!sPath.StartsWith(sVolume))
        return false;
    sRest = sPath.Mid(sVolume.GetLength());
    // For the volume "/mnt/a", "/mnt/a/f" leaves "/f" and passes, while "/mnt/ab/f" leaves "b/f"
    // and is refused.
    return sRest.IsEmpty() || sRest[0] == u'/';
}

// Makes the snapshot of a new entry by the elevated or the direct road.
bool MakeSnapshot(VolumeSnapshot& entry, bool bLockedFiles, ICopyProgress* pProgress, CStringW& sDevice,
                  CStringW& sErr) {
    // The error code of the elevated calls ends in this local; the caller gets the text alone.
    DWORD e = 0;
    CStringW s;
    CStringW note;
    if (KrCanUseElevatedServer()) {
        // The channel belongs to the entry and stays connected after success until
        // KrShadowCopyRelease disconnects it. After a failure the caller destroys the entry, and
        // the channel with it.
        if (!entry.m_elevated.ConnectElevatedLocal(bLockedFiles, pProgress, e, s)) {
            sErr = s;
            return false;
        }
        if (!entry.m_elevated->GetVolumeSnapshot(entry.m_sVolume, sDevice, e, s)) {
            sErr = CStringW(u"Elevated GetVolumeSnapshot: ") + s;
            return false;
        }
        note.Format(u"Created Snapshot of Volume '%s' at '%s', Elevated", entry.m_sVolume, sDevice);
    } else {
        if (!entry.m_local.Make(entry.m_sVolume, sDevice, s)) {
            sErr = CStringW(u"Non-Elevated GetVolumeSnapshot: ") + s;
            return false;
        }
        note.Format(u"Created Snapshot of Volume '%s' at '%s', Non-Elevated", entry.m_sVolume, sDevice);
    }
    // With an empty device the joined path would be just the part below the volume, which for the
    // volume "/" is the live file itself.
    if (sDevice.IsEmpty()) {
        sErr = CStringW(u"Snapshot of Volume ") + entry.m_sVolume + u" has no device";
        return false;
    }
    Tell(pProgress, note);
    return true;
}

} // namespace

// --- a snapshot made in this process -------------------------------------------------------------

bool CKrVssSnapshot::Make(const CStringW& sVolume, CStringW& sDevice, CStringW& sErr) {
    // The members change only after the last step has succeeded, so a failed Make leaves a
    // snapshot held from before untouched.
    CVssDll& dll = KrVssDll();
    if (!dll.IsLoaded())
        dll.EnsureLoaded(false); // tried once per process
    if (!dll.IsLoaded()) {
        sErr = u"Cannot Init VSS DLL";
        return false;
    }
    // The facility takes volume names with a closing separator: "/mnt/a" becomes "/mnt/a/", and
    // "/" stays as it is.
    CStringW vssName = sVolume;
    if (!vssName.EndsWith(u"/"))
        vssName += u"/";

    INerVssBackupComponents* p = nullptr;
    if (!VssCheckHr(dll.m_pfnCreateVssBackupComponents(reinterpret_cast<void**>(&p)),
                    "CreateVssBackupComponents", sErr))
        return false;
    if (!p) {
        VssCheckHr(E_POINTER, "CreateVssBackupComponents", sErr);
        return false;
    }
    // Every object made so far goes on the first failure.
    std::unique_ptr<INerVssBackupComponents, void (*)(INerVssBackupComponents*)> components(
        p, [](INerVssBackupComponents* c) { c->Release(); });
    // The zero provider id leaves the choice of the snapshot provider to the facility.
    const GUID none{};
    GUID setId{}, snapshotId{};
    BOOL supported = 0;
    INerVssAsync* async = nullptr;
    // The chain stops at the first failing step, so sErr names that step. The order matters: a
    // volume can be added only to a set that was started, after the writers' metadata was
    // gathered.
    if (!VssCheckHr(p->InitializeForBackup(nullptr), "InitializeForBackup", sErr) ||
        !VssCheckHr(p->GatherWriterMetadata(&async), "GatherWriterMetadata", sErr) ||
        !VssWaitAsync(async, "pGatherWait", sErr) ||
        !VssCheckHr(p->StartSnapshotSet(&setId), "StartSnapshotSet", sErr) ||
        !VssCheckHr(p->IsVolumeSupported(none, vssName.GetString(), &supported), "IsVolumeSupported", sErr))
        return false;
    if (!supported) {
        sErr.Format(u"Volume %s does not support Shadow Copies\n", vssName);
        return false;
    }
    NerVssSnapshotProp prop{};
    // async is set to null before each reuse because VssWaitAsync has already released the old
    // object. A call that succeeded without filling it would otherwise have the stale pointer
    // waited on and released twice.
    if (!VssCheckHr(p->AddToSnapshotSet(vssName.GetString(), none, &snapshotId), "AddToSnapshotSet", sErr) ||
        !VssCheckHr(p->SetBackupState(false, false, NER_VSS_BT_FULL, false), "SetBackupState", sErr) ||
        !VssCheckHr(p->PrepareForBackup(&(async = nullptr)), "PrepareForBackup", sErr) ||
        !VssWaitAsync(async, "pGatherWait", sErr) ||
        !VssCheckHr(p->DoSnapshotSet(&(async = nullptr)), "DoSnapshotSet", sErr) ||
        !VssWaitAsync(async, "pDoSnapWait", sErr) ||
        !VssCheckHr(p->GetSnapshotProperties(snapshotId, &prop), "GetSnapshotProperties", sErr))
        return false;
    // The name is copied before the next call frees the strings that prop points to.
    sDevice = DevicePath(prop.m_pwszSnapshotDeviceObject);
    dll.m_pfnVssFreeSnapshotProperties(&prop);
    // An older snapshot is ended only now that the new one exists; overwriting the pointer without
    // this would leak it.
    Release();
    m_pComponents = components.release();
    m_SnapshotSetId = setId;
    return true;
}

// Does nothing when no snapshot is held, so the destructor, Make and KrShadowCopyRelease can call
// it without asking first.
void CKrVssSnapshot::Release() {
    if (!m_pComponents)
        return;
    INerVssAsync* async = nullptr;
    CStringW sErr;
    // The wait takes place only if BackupComplete began; the object is released whichever way it
    // went.
    if (VssCheckHr(m_pComponents->BackupComplete(&async), "BackupComplete", sErr))
        VssWaitAsync(async, "pCompleteWait", sErr);
    m_pComponents->Release();
    m_pComponents = nullptr;
    m_SnapshotSetId = GUID{};
}

bool KrVolumeSnapshotDirect(const CStringW& sVolume, CKrVssSnapshot& holder, CStringW& sDevice,
                            CStringW& sErr) {
    // The table is not used here; its lock serialises the loading of the library and the making of
    // snapshots with the requests of KrShadowCopyOf.
    CNerLockGuard hold(&Table().m_cs);
    return holder.Make(sVolume, sDevice, sErr);
}

// --- the table ----------------------------------------------------------------------------------------

KrSnapshotVolumeFn KrSetSnapshotVolumeForTesting(KrSnapshotVolumeFn fn) {
    // Hands back the previous function, so a test can put it back afterwards.
    return g_volumeFn.exchange(fn);
}

int KrSnapshotUseCount(const CStringW& sVolume) {
    SnapshotTable& table = Table();
    CNerLockGuard hold(&table.m_cs);
    VolumeSnapshot* entry = table.Find(sVolume);
    return entry ? entry->m_nUseCount : -1;
}

bool KrShadowCopyOf(KrSnapshotBinding& binding, const CStringW& sPath, bool bLockedFiles,
                    ICopyProgress* pProgress, CStringW& sSnapshotPath, CStringW& sErr) {
    SnapshotTable& table = Table();
    // Held while the snapshot is made, so a second request for the same volume waits and then
    // finds the entry instead of making another.
    CNerLockGuard hold(&table.m_cs);
    CStringW root;
    bool bNetwork = false;
    // A test function may answer true with an empty root; that must not go on, since an empty
    // volume name marks an unbound binding.
    if (!VolumeOf(sPath, root, bNetwork) || root.IsEmpty()) {
        sErr = CStringW(u"GetShadowCopy: Bad Path for: ") + sPath;
        return false;
    }
    if (bNetwork) {
        sErr = CStringW(u"Canot snapshot Network Volume: ") + root;
        return false;
    }
    // Only an unbound binding raises the count. Two file systems asking three times each for one
    // volume leave it at 2, and two releases bring it to 0.
    if (binding.m_sSnapVolume.IsEmpty()) {
        if (VolumeSnapshot* entry = table.Find(root)) {
            binding.m_sSnapVolume = root;
            binding.m_sSnapDevice = entry->m_sDevice;
            ++entry->m_nUseCount;
        } else {
            // The entry joins the table only with its snapshot: a failure leaves neither it nor
            // the binding behind, and the next request tries again.
            std::unique_ptr<VolumeSnapshot> made(new VolumeSnapshot);
            made->m_sVolume = root;
            made->m_nUseCount = 1;
            CStringW device;
            if (!MakeSnapshot(*made, bLockedFiles, pProgress, device, sErr))
                return false;
            made->m_sDevice = device;
            // Until the table has accepted the pointer, made owns the entry, so this failure
            // destroys it together with its snapshot.
            if (table.m_map.SetAt(root, made.get()) == nullptr) {
                sErr = u"GetShadowCopy: cannot keep the snapshot in the table";
                return false;
            }
            made.release();
            binding.m_sSnapVolume = root;
            binding.m_sSnapDevice = device;
        }
    } else if (binding.m_sSnapVolume != root) {
        // Refused even if the table has a snapshot of the other volume, because a binding holds
        // one device and one count.
        sErr = CStringW(u"Snapshot Volume of Folder cannot change: ") + root;
        return false;
    }
    CStringW rest;
    if (binding.m_sSnapDevice.IsEmpty() || !PathBelow(sPath, binding.m_sSnapVolume, rest)) {
        sErr = CStringW(u"Bad path for locked file: ") + sPath + u" m_sSnapVolume=" + binding.m_sSnapVolume;
        return false;
    }
    // Example: with the volume "/mnt/a" on the device "/snap1", the file "/mnt/a/x/y" gives
    // "/snap1/x/y".
    sSnapshotPath = binding.m_sSnapDevice + rest;
    Tell(pProgress, CStringW(u"Using snapshot of locked file '") + sPath + u"'");
    return true;
}

void KrShadowCopyRelease(KrSnapshotBinding& binding, ICopyProgress* pProgress, CKrVssSnapshot* pHeld) {
    SnapshotTable& table = Table();
    CNerLockGuard hold(&table.m_cs);
    if (!binding.m_sSnapVolume.IsEmpty()) {
        if (VolumeSnapshot* entry = table.Find(binding.m_sSnapVolume)) {
            // The key leaves the table before the entry is deleted, so the table does not hold a
            // dangling pointer, and the lock keeps a new request from finding the entry halfway
            // through.
            if (--entry->m_nUseCount <= 0) {
                entry->m_elevated.Disconnect();
                entry->m_local.Release();
                table.m_map.RemoveKey(binding.m_sSnapVolume);
                delete entry;
                Tell(pProgress, CStringW(u"Release Snapshot of Volume ") + binding.m_sSnapVolume);
            }
        }
        // Emptied after the message that still needs the name. It also makes a second release of
        // the same binding leave the count alone.
        binding.m_sSnapVolume.Empty();
    }
    if (pHeld)
        pHeld->Release();
}

} // namespace NER
