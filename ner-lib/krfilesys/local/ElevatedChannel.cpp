/*
 * One process-wide connector makes the connections, and each channel keeps the file system it got
 * until Disconnect. KrCanUseElevatedServer is a separate question for callers:
 * ConnectElevatedLocal itself tests only whether a connector is installed.
 */
#include "krfilesys/local/ElevatedChannel.h"

#include <unistd.h>

#include <atomic>

#include "portable/system/ner-error.h"

namespace NER {

bool g_bInServer = false;

namespace {

std::atomic<KrElevatedConnectFn> g_connector{nullptr};

} // namespace

KrElevatedConnectFn KrSetElevatedConnector(KrElevatedConnectFn fn) {
    return g_connector.exchange(fn);
}

bool KrCanUseElevatedServer() {
    // A process with root's rights has nothing to gain from the server; the server never asks
    // itself.
    return g_connector.load() != nullptr && !g_bInServer && ::geteuid() != 0;
}

bool CKrElevatedChannel::ConnectElevatedLocal(bool bLockedFiles, ICopyProgress* pProgress, DWORD& eErr,
                                              CStringW& sErr) {
    // While connected, the arguments of a further call are ignored, so the earlier sink stays in
    // use.
    if (m_fs)
        return true;
    if (pProgress)
        pProgress->Message(2,
                           CStringW(u"Connecting to Elevated Local Korvelan Server to complete operation"));
    // Read once, so a connector removed after the null test cannot turn the call below into one
    // through null.
    KrElevatedConnectFn connect = g_connector.load();
    CStringW why;
    bool ok = false;
    if (!connect) {
        eErr = kNerErrKindGeneral;
        why = u"this program has no client of the local server";
    } else {
        ok = connect(m_fs, bLockedFiles, pProgress, eErr, why);
    }
    // Whatever a failed connector left in m_fs is dropped; otherwise IsConnected could be true and
    // the next call would skip connecting.
    if (!ok) {
        m_fs.Release();
        sErr = CStringW(u"Cannot connect to local Korvelan server: ") + why;
        if (pProgress)
            pProgress->Message(2, sErr);
        return false;
    }
    m_pProgress = pProgress;
    m_fs->SetProgress(pProgress);
    return true;
}

void CKrElevatedChannel::SetProgress(ICopyProgress* pProgress) {
    m_pProgress = pProgress;
    if (m_fs)
        m_fs->SetProgress(pProgress);
}

// A repeated call finds m_fs empty and does nothing.
void CKrElevatedChannel::Disconnect() {
    if (m_fs) {
        m_fs->Disconnect();
        m_fs.Release();
    }
}

} // namespace NER
