// The objects of the volume snapshot facility (platform/snapshot.h) as the code that makes a
// snapshot expects them: the backup-components object that the library's create entry point
// hands out, the asynchronous-operation object some of its steps return, and the properties of
// a snapshot. Written from what the calling code uses, in its order of calls; a fake facility of
// a test implements them, and so would a system that has the facility. Linux has none: its
// library cannot be opened, so no such object ever exists there.
//
// Results are HRESULT-style: 0 or more succeeds, a negative value fails.
//
// Threads: an object is used by the thread that made it.
#pragma once

#include "platform/types.h"
#include "platform/unknown.h"

// The status of an asynchronous step that has not finished yet.
constexpr HRESULT NER_VSS_S_ASYNC_PENDING = 0x00042309;
// The step has finished.
constexpr HRESULT NER_VSS_S_ASYNC_FINISHED = 0x0004230A;
// A full backup: every file of the volume.
constexpr int NER_VSS_BT_FULL = 1;

class INerVssAsync {
public:
    // Waits for the step; timeoutMs 0xFFFFFFFF waits as long as it takes.
    virtual HRESULT Wait(DWORD timeoutMs) = 0;
    virtual HRESULT QueryStatus(HRESULT* pStatus, int* pReserved) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~INerVssAsync() = default;
};

// What the facility tells of one snapshot; its texts are freed by the library's
// free-properties entry point.
struct NerVssSnapshotProp {
    GUID m_SnapshotId;
    GUID m_SnapshotSetId;
    const char16_t* m_pwszSnapshotDeviceObject; // the device through which the snapshot is read
    const char16_t* m_pwszOriginalVolumeName;
};

class INerVssBackupComponents {
public:
    virtual HRESULT InitializeForBackup(const char16_t* xml) = 0;
    virtual HRESULT GatherWriterMetadata(INerVssAsync** ppAsync) = 0;
    virtual HRESULT StartSnapshotSet(GUID* pSnapshotSetId) = 0;
    virtual HRESULT IsVolumeSupported(const GUID& providerId, const char16_t* volumeName,
                                      BOOL* pbSupported) = 0;
    virtual HRESULT AddToSnapshotSet(const char16_t* volumeName, const GUID& providerId,
                                     GUID* pSnapshotId) = 0;
    virtual HRESULT SetBackupState(bool selectComponents, bool bootableSystemState, int backupType,
                                   bool partialFileSupport) = 0;
    virtual HRESULT PrepareForBackup(INerVssAsync** ppAsync) = 0;
    virtual HRESULT DoSnapshotSet(INerVssAsync** ppAsync) = 0;
    virtual HRESULT GetSnapshotProperties(const GUID& snapshotId, NerVssSnapshotProp* pProp) = 0;
    // Ends the backup; releasing the object afterwards deletes the snapshot.
    virtual HRESULT BackupComplete(INerVssAsync** ppAsync) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~INerVssBackupComponents() = default;
};
