// The device watch of the main window: network media coming and going make the jobs that run on
// file changes or on a folder's arrival look at their folders again.
//
// Where things come from on this system: a network link's carrier is reported by the netlink
// listener (WM_APP + 1). Volumes are the job list's mount-table watch, which already marks the
// folder-connect jobs, so WM_DEVICECHANGE does not arise. Portable devices are the "mtp:" sides
// (and the "wm:" ones of job lists made elsewhere): a USB device that comes or goes is a kernel
// uevent, which the second listener turns into WM_APP + 2.
#include "krfilesys-gui/main-program/kr-main-frm-common.h"

#include "portable/system/ner-log.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"

namespace NER {

namespace {

constexpr UINT kNetworkMediaMessage = WM_APP + 1;
constexpr UINT kPortableDeviceMessage = WM_APP + 2;

// A job of this process (its AutoUnattended equals the runner flag) that runs on file changes
// or on a folder's arrival.
bool CountsForDeviceEvents(const CSyncJobFromList* pJob) {
    return pJob != nullptr && pJob->m_options.AutoUnattended == g_bUnattendedRunner.load() &&
           (pJob->m_options.OnFileChangeAction != 0 || pJob->m_options.OnFolderConnectAction != 0);
}

bool HasPortableSide(const CSyncJobFromList* pJob) {
    for (int side = 0; side < 2; ++side) {
        const CStringW url = pJob->GetSideUrl(side);
        if (url.Left(3) == u"wm:" || url.Left(4) == u"mtp:")
            return true;
    }
    return false;
}

// Tells every counting job (with bPortableOnly: those with a portable side) to look at its
// folders.
void MarkCountingJobs(bool bPortableOnly) {
    CKorvelanSettings& settings = KrSettings();
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (CountsForDeviceEvents(pJob) && (!bPortableOnly || HasPortableSide(pJob)))
            pJob->m_bRetryConnectSoon = true;
    }
}

// One listener's events: the message to the main window, the namespace, its two classes, the
// condition, and the name its log lines give it ("Network", "Mobile").
struct WatchedEvents {
    UINT message;
    const char16_t* space;
    const char16_t* first;
    const char16_t* second;
    const char16_t* clause;
    const char16_t* name;
};

// The listener as wanted: stopped when not, connected and subscribed when it is and is not yet;
// false when that failed (logged).
bool SetWatch(CWmiListener& listener, bool bWanted, HWND hTarget, const WatchedEvents& events) {
    if (!bWanted) {
        listener.Stop();
        return true;
    }
    if (listener.IsConnected())
        return true;
    CStringW sErr;
    if (!listener.SetTarget(hTarget, events.message)) {
        NerMainLog().Printf(u"Error connecting to WMI %s Notifications: %s\n", CStringW(events.name),
                            u"the main window cannot take the events");
        listener.Stop();
        return false;
    }
    if (!listener.Connect(CStringW(events.space), sErr)) {
        NerMainLog().Printf(u"Error connecting to WMI %s Notifications: %s\n", CStringW(events.name), sErr);
        listener.Stop();
        return false;
    }
    if (!listener.Subscribe(CStringW(events.first), CStringW(events.second), CStringW(events.clause), sErr)) {
        NerMainLog().Printf(u"Error subscribing to WMI %s: %s\n", CStringW(events.name), sErr);
        return false;
    }
    return true;
}

} // namespace

bool KrMainFrmCommon::StartDeviceWatch() {
    bool bNetworkWanted = false;
    bool bPortableWanted = false;
    CKorvelanSettings& settings = KrSettings();
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        const CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (!CountsForDeviceEvents(pJob))
            continue;
        bNetworkWanted = true;
        bPortableWanted = bPortableWanted || HasPortableSide(pJob);
    }

    const WatchedEvents network{kNetworkMediaMessage,
                                u"ROOT\\wmi",
                                u"MSNdis_StatusMediaConnect",
                                u"MSNdis_StatusMediaDisconnect",
                                u"",
                                u"Network"};
    const WatchedEvents portable{
        kPortableDeviceMessage,
        u"ROOT\\CIMV2",
        u"__InstanceCreationEvent",
        u"__InstanceDeletionEvent",
        u"WITHIN 10 WHERE TargetInstance ISA 'Win32_PnPEntity' AND (TargetInstance.ClassGuid = "
        u"'{25dbce51-6c8f-4a72-8a6d-b54c2b4fc835}' OR TargetInstance.ClassGuid = "
        u"'{4D36E972-E325-11CE-BFC1-08002BE10318}')",
        u"Mobile"};
    // Both are set as wanted, the second also when the first failed.
    const bool bNetwork = SetWatch(m_wmiNetwork, bNetworkWanted, GetWindowHandle(), network);
    const bool bPortable = SetWatch(m_wmiPortable, bPortableWanted, GetWindowHandle(), portable);
    return bNetwork && bPortable;
}

LRESULT KrMainFrmCommon::OnDeviceChange(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT KrMainFrmCommon::OnNetworkMediaEvent(UINT, WPARAM, LPARAM, BOOL&) {
    MarkCountingJobs(false);
    return 0;
}

LRESULT KrMainFrmCommon::OnPortableDeviceEvent(UINT, WPARAM, LPARAM, BOOL&) {
    MarkCountingJobs(true);
    return 0;
}

} // namespace NER
