// The monitoring verbs: start watching a folder of the session, hand out what changed since the
// last poll, stop. The session's file system holds the watch and its changes; a home session's
// paths are its own, so the changes name paths of the session only.
#include "kr-server/core/verbs-frame.h"

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/NerFileInfoTic.h"
#include "portable/formats/ner-stream.h"

namespace NER {

bool KrtpMonitorVerbs(NerServerTxn& txn, const CStringW& sPath, const NerFileServerAccount& account,
                      KrSessionFsState& state, DWORD& eErr, CStringW& sErr) {
    const CStringA& verb = txn.m_sMethod;
    if (verb != "StartMonitoring" && verb != "GetChangedItems" && verb != "StopMonitoring")
        return false;
    KrFileSys& fs = *state.m_pFS.Get();
    // The watched folder is read like a listing: the read guard stands before it.
    if (!(verb == "StartMonitoring" ? KrCheckSessionReadAllowed(account, state, sPath, eErr, sErr)
                                    : KrCheckSessionFsConnected(state, eErr, sErr)))
        return KrtpFailed(txn, eErr, sErr);
    if (verb == "StartMonitoring") {
        if (!fs.StartMonitoring(sPath, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
    } else if (verb == "StopMonitoring") {
        if (!fs.StopMonitoring(eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
    } else {
        CNerList<ChangedItem> changes;
        if (!fs.GetChangedItems(changes, eErr, sErr))
            return KrtpFailed(txn, eErr, sErr);
        CNerStreamPtr out;
        NerOpenStringWriteStream(&txn.m_sRespBody, out);
        for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;) {
            DWORD e = 0;
            CStringW t;
            // One item that cannot be written does not hold back the others.
            PutTicChangedItem(*out, changes.GetNext(pos), e, t);
        }
        KrtpSetStatusHeaders(txn, 200, u"SendingChanged", CStringA());
        return true;
    }
    KrtpSetStatusHeaders(txn, 200, u"OK", CStringA());
    return true;
}

} // namespace NER
