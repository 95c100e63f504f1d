// The registered window messages and the process-wide objects of the window programs.
#include "krfilesys-gui/main-program/kr-reg-messages.h"

#include "platform/errors.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/shared-run-state.h"

namespace NER {

const KrRegisteredMessageName g_aKrRegisteredMessageNames[kKrRegisteredMessageCount] = {
    {u"_KR_MSG_UWM_PROGRESS", &KrRegisteredMessages::m_uProgress},
    {u"_KR_MSG_UWM_UPDATE_SIDE_INFO", &KrRegisteredMessages::m_uUpdateSideInfo},
    {u"_KR_MSG_UWM_LOG_WINDOW", &KrRegisteredMessages::m_uLogWindow},
    {u"_KR_MSG_UWM_ANALYZE_DONE", &KrRegisteredMessages::m_uAnalyzeDone},
    {u"_KR_MSG_UWM_SYNC_DONE", &KrRegisteredMessages::m_uSyncDone},
    {u"_KR_MSG_UWM_SPEC_OPS_DONE", &KrRegisteredMessages::m_uSpecOpsDone},
    {u"_KR_MSG_UWM_SMTH_PAUSED", &KrRegisteredMessages::m_uSmthPaused},
    {u"_KR_MSG_UWM_ANOUNCE_STATE_CHANGE", &KrRegisteredMessages::m_uAnnounceStateChange},
    {u"_KR_MSG_UWM_SyncAfterAnalyze", &KrRegisteredMessages::m_uSyncAfterAnalyze},
    {u"_KR_MSG_UWM_AnalyzeAfterSync", &KrRegisteredMessages::m_uAnalyzeAfterSync},
    {u"_KR_MSG_UWM_ITEMCHANGED", &KrRegisteredMessages::m_uItemChanged},
    {u"_KR_MSG_UWM_STARTAUTO_ANALYZE", &KrRegisteredMessages::m_uStartAutoAnalyze},
    {u"_KR_MSG_UWM_STARTAUTO_SYNC", &KrRegisteredMessages::m_uStartAutoSync},
    {u"_KR_MSG_UWM_AUTOUPDATE", &KrRegisteredMessages::m_uAutoUpdate},
    {u"_KR_MSG_UWM_DISABLE_AUTOUPDATE", &KrRegisteredMessages::m_uDisableAutoUpdate},
    {u"_KR_MSG_UWM_TRAY", &KrRegisteredMessages::m_uTray},
    {u"TaskbarButtonCreated", &KrRegisteredMessages::m_uTaskbarButtonCreated},
    {u"TaskbarCreated", &KrRegisteredMessages::m_uTaskbarCreated},
};

const KrRegisteredMessages& KrRegMsgs() {
    static const KrRegisteredMessages msgs = [] {
        KrRegisteredMessages m;
        for (const KrRegisteredMessageName& n : g_aKrRegisteredMessageNames) {
            m.*n.m_pValue = ::RegisterWindowMessageW(n.m_szName);
            if (m.*n.m_pValue == 0)
                NerMainLog().Printf(u"RegisterWindowMessage(%s) failed\n", n.m_szName);
        }
        return m;
    }();
    return msgs;
}

CNerMutex& KrAccountsMutex() {
    static CNerMutex mutex{CStringW(kKrAccountsMutexName), true};
    return mutex;
}

bool KrLockAccountsMutex() {
    if (KrAccountsMutex().Lock(kKrAccountsMutexWaitMs))
        return true;
    NerMainLog().Printf(u"KrLockAccountsMutex: '%s' was not free within %d ms (error %d)\n",
                        kKrAccountsMutexName, static_cast<int>(kKrAccountsMutexWaitMs),
                        static_cast<int>(NerGetLastError()));
    return false;
}

CNerMutex& KrRunJobCountMutex() {
    static CNerMutex mutex{KrRunJobCountMutexName()};
    return mutex;
}

KrTipAnchor g_aTipAnchors[kKrTipAnchorCount] = {
    {1057, 667, RECT{0, 0, 0, 0}},
    {1059, 668, RECT{0, 0, 0, 0}},
    {901, 670, RECT{0, 0, 0, 0}},
    {907, 671, RECT{0, 0, 0, 0}},
};

} // namespace NER
