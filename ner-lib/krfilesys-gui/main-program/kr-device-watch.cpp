// The device watch of the main window: network media coming and going make the jobs that run on
// file changes or on a folder's arrival look at their folders again.
//
// Where things come from on this system: a network link's carrier is reported by the netlink
// listener (WM_APP + 1). Volumes are the job list's mount-table watch, which already marks the
// folder-connect jobs, so WM_DEVICECHANGE does not arise. Portable "wm:" devices are not
// supported here: no job can name one, so their watch is never wanted and only its handler
// stands.
#include "krfilesys-gui/main-program/kr-main-frm-common.h"

#include "portable/system/ner-log.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"

namespace NER {

namespace {

constexpr UINT kNetworkMediaMessage = WM_APP + 1;

// A job of this process (its AutoUnattended equals the runner flag) that runs on file changes
// or on a folder's arrival.
bool CountsForDeviceEvents(const CSyncJobFromList* pJob) {
    return pJob != nullptr && pJob->m_options.AutoUnattended == g_bUnattendedRunner.load() &&
           (pJob->m_options.OnFileChangeAction != 0 || pJob->m_options.OnFolderConnectAction != 0);
}

bool HasPortableSide(const CSyncJobFromList* pJob) {
    for (int side = 0; side < 2; ++side)
        if (pJob->GetSideUrl(side).Left(3) == u"wm:")
            return true;
    return false;
}

// Tells every counting job (with bPortableOnly: those with a "wm:" side) to look at its folders.
void MarkCountingJobs(bool bPortableOnly) {
    CKorvelanSettings& settings = KrSettings();
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (CountsForDeviceEvents(pJob) && (!bPortableOnly || HasPortableSide(pJob)))
            pJob->m_bRetryConnectSoon = true;
    }
}

} // namespace

bool KrMainFrmCommon::StartDeviceWatch() {
    bool bNetworkWanted = false;
    CKorvelanSettings& settings = KrSettings();
    for (int32_t i = 0; i < settings.GetJobCount() && !bNetworkWanted; ++i)
        bNetworkWanted = CountsForDeviceEvents(settings.GetJobAt(i));

    bool bResult = true;
    if (!bNetworkWanted) {
        m_wmiNetwork.Stop();
    } else if (!m_wmiNetwork.IsConnected()) {
        CStringW sErr;
        if (!m_wmiNetwork.SetTarget(GetWindowHandle(), kNetworkMediaMessage)) {
            NerMainLog().Printf(u"Error connecting to WMI Network Notifications: %s\n",
                                u"the main window cannot take the events");
            m_wmiNetwork.Stop();
            bResult = false;
        } else if (!m_wmiNetwork.Connect(u"ROOT\\wmi", sErr)) {
            NerMainLog().Printf(u"Error connecting to WMI Network Notifications: %s\n", sErr);
            m_wmiNetwork.Stop();
            bResult = false;
        } else if (!m_wmiNetwork.Subscribe(u"MSNdis_StatusMediaConnect", u"MSNdis_StatusMediaDisconnect",
                                           CStringW(), sErr)) {
            NerMainLog().Printf(u"Error subscribing to WMI Network: %s\n", sErr);
            bResult = false;
        }
    }
    // No side can be a portable device on this system: that watch is never wanted.
    m_wmiPortable.Stop();
    return bResult;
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
