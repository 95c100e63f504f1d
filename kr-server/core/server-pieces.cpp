/*
 * Implements the stop-signal start, the interruptible sleep, the access-log call and the
 * control-character test. A request's log line travels from the connection through its accept
 * server to the tree root, whose hook writes it; where a link is absent the line is dropped
 * silently.
 */
#include "kr-server/core/server-pieces.h"

#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-time.h"

namespace NER {

bool NerServerDaemonize(const CStringW& userId, const CStringW& groupId, NerStopSignalHandler pfnHandler,
                        CStringW& sErr) {
    switch (NerStartStopSignalThread(pfnHandler)) {
    case NerStopSignalStart::Started:
        return true;
    case NerStopSignalStart::SigintNotBlocked:
        sErr = u"Cannot set signal handler for SIGINT";
        return false;
    // Takes every result but the two above, so a new failure value would be reported as SIGTERM.
    default:
        sErr = u"Cannot set signal handler for SIGTERM";
        return false;
    }
}

bool NerSleepSecondsUnlessStopped(ICopyProgress* pStop, int32_t seconds, DWORD& eErr, CStringW& sErr) {
    // A stop is noticed within about a second. With 3 seconds it is asked for at 0, 1 and 2; one
    // requested during the last second still gives true.
    for (int32_t i = 0; i < seconds; ++i) {
        if (pStop != nullptr && pStop->CheckStop(eErr, sErr))
            return false;
        NerSleepSeconds(1);
    }
    return true;
}

bool NerAcceptServerSleepSeconds(NerAcceptServer& server, int32_t seconds, DWORD& eErr, CStringW& sErr) {
    return NerSleepSecondsUnlessStopped(server.GetServerTreeRoot(), seconds, eErr, sErr);
}

void KrServerTreeRoot::CallAccessLog(const CStringA& server, const CStringA& user, const CStringA& client,
                                     const CStringA& session, const CStringA& uri, const CStringA& outcome) {
    // Calling an empty std::function would throw.
    if (m_accessLogHook)
        m_accessLogHook(server, user, client, session, uri, outcome);
}

void NerConnectServerAccessLog(const NerConnectServer& connection, const CStringA& user,
                               const CStringA& client, const CStringA& session, const CStringA& uri,
                               const CStringA& outcome) {
    if (connection.m_pAcceptServer == nullptr)
        return;
    // The cast also gives null for a null root.
    if (auto* pRoot = dynamic_cast<KrServerTreeRoot*>(connection.m_pAcceptServer->GetServerTreeRoot()))
        pRoot->CallAccessLog(connection.m_sName, user, client, session, uri, outcome);
}

bool NerHasNoControlChars(const CStringW& text) {
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] < 0x20)
            return false;
    return true;
}

} // namespace NER
