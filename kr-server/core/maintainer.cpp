#include "kr-server/core/maintainer.h"

#include "kr-server/core/context.h"
#include "kr-server/core/server-pieces.h"
#include "kr-server/core/session.h"
#include "kr-server/relay/forwarder.h"
#include "portable/system/ner-logclean.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/shared-run-state.h"

namespace NER {

namespace {

constexpr int32_t kLogFallbackHours = 24;
constexpr int32_t kPassSeconds = 3;

} // namespace

KrMainServerMaintainer::Pass KrMainServerMaintainer::RunPass(time_t now) {
    Pass pass;
    if (m_tLastLogCleanup == 0 || (now - m_tLastLogCleanup) / 3600 >= kKrLogCleanupInterval / 3600) {
        m_tLastLogCleanup = now;
        pass.logsCleaned = true;
        CStringW folder;
        if (m_pServer != nullptr) {
            CNerLockGuard guard(&m_pServer->m_model.GetLock());
            folder = m_pServer->m_model.m_Settings.m_sLogFolder;
        }
        if (folder.IsEmpty() && m_pServer != nullptr)
            folder = m_pServer->m_model.GetServerFolder();
        if (!folder.IsEmpty()) {
            CNerList<CStringW> deleted;
            NerFileInfo info;
            KrCleanUpLogs(folder, m_nRetainLogDays, kLogFallbackHours, 0, info, deleted);
            KrCleanUpTempFiles(folder, deleted);
            for (POSITION pos = deleted.GetHeadPosition(); pos != nullptr;)
                Log(2, "Delete old log " + NerWideToUtf8(deleted.GetNext(pos)));
        }
    }
    if (m_tLastSessionCleanup == 0 || now - m_tLastSessionCleanup >= kKrSessionCleanupInterval) {
        m_tLastSessionCleanup = now;
        pass.sessionsCleaned = true;
        Log(2, "+++ Cleanup Direct Sessions +++");
        CNerLockGuard guard(&KrDirectUsers().Lock());
        for (auto& entry : KrDirectUsers().Records())
            KrCleanupReceiverSessions(*entry.second);
        Log(2, "--- Cleanup Direct Sessions ---");
        // Empty maps when this server is no forwarder.
        KrCleanupForwarderSessions();
    }
    KrCleanupInactiveLogons();
    return pass;
}

bool KrMainServerMaintainer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    for (;;) {
        DWORD eStop = 0;
        CStringW sStop;
        if (GetServerTreeRoot()->CheckStop(eStop, sStop))
            return true;
        RunPass(KrSessionNow());
        if (!NerAcceptServerSleepSeconds(*this, kPassSeconds, eErr, sErr))
            return true;
    }
}

int32_t KrRunningJobCount() {
    static KrSharedCounter counter(KrRunJobCountName());
    return counter.Get();
}

} // namespace NER
