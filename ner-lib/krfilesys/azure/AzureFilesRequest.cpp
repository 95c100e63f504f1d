// The Azure Files request layer: the order of the header lines, signing (the blob backend's
// SharedKeyLite), the one request routine with its waits and retries, and the error replies.
#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/azure/AzureFileSys.h"
#include "krfilesys/azure/AzureFilesFileSys.h"
#include "portable/http/ner-http-head.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Compared after the increment, so the loop sends at most 289 times and gives up on entering the
// 290th pass.
constexpr int kMaxAttempts = 290;

} // namespace

// Joins ready-made lines, each with its own line end, into two texts: the x-ms- lines, which the
// caller signs, and the rest, which it only sends. Sorting is by byte, so "x-ms-content-length"
// comes before "x-ms-type" in whatever order the caller added them. Both outputs are emptied
// first.
void AzureFilesOrderHeaders(const CNerArray<CStringA>& lines, CStringA& sXmsText, CStringA& sOtherText) {
    std::vector<std::string> sorted;
    for (size_t i = 0; i < lines.GetCount(); ++i)
        sorted.emplace_back(lines.GetData()[i].GetString());
    std::sort(sorted.begin(), sorted.end());
    sXmsText.Empty();
    sOtherText.Empty();
    const std::string version = kAzureFilesVersionLine;
    bool versionPlaced = false;
    for (const std::string& line : sorted) {
        if (line.rfind("x-ms-", 0) != 0) {
            sOtherText += line.c_str();
            continue;
        }
        // The version line goes before the first x-ms- line that sorts after it, and the flag
        // keeps it to one copy.
        if (!versionPlaced && version < line) {
            sXmsText += kAzureFilesVersionLine;
            versionPlaced = true;
        }
        sXmsText += line.c_str();
    }
    // Reached with no x-ms- lines at all, or when each of them sorts before the version line: it
    // then goes last, so no request leaves without it.
    if (!versionPlaced)
        sXmsText += kAzureFilesVersionLine;
}

bool AzureFileApiFileSys::AzureFileApiSendRequest(const CStringW& sFullPath, const CStringW& sQuery,
                                                  const CStringA& sMethod, NerHttpTxn& txn, DWORD& eErr,
                                                  CStringW& sErr) {
    // With no extra lines the head still gets the version line from AzureFilesOrderHeaders.
    return AzureFileApiSendRequest(sFullPath, sQuery, sMethod, CNerArray<CStringA>(), txn, eErr, sErr);
}

bool AzureFileApiFileSys::AzureFileApiSendRequest(const CStringW& sFullPath, const CStringW& sQuery,
                                                  const CStringA& sMethod, const CNerArray<CStringA>& extra,
                                                  NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (!m_bConnected) {
        eErr = kNerErrKindGeneral;
        sErr = u"Azure Files FS is not connected";
        return false;
    }
    // Taken once, because the signature covers the date and the Date line must carry the same
    // text. A nonzero m_tFixedNow replaces the clock.
    const CStringA date = AzureFormatDate(m_tFixedNow != 0 ? m_tFixedNow : std::time(nullptr));
    // Only the path is escaped here. The query is appended as it stands, so the caller passes it
    // already escaped and with its "?", as in "?comp=range".
    CStringA url = NerUrlEscape(sFullPath.IsEmpty() ? CStringW(u"/") : sFullPath);
    url += NerWideToUtf8(sQuery);
    CStringA xms, other;
    AzureFilesOrderHeaders(extra, xms, other);
    // The signature covers the same url that becomes the request target and the same xms text that
    // opens the head; changing one without the other makes the service refuse the request. The
    // content type is signed as empty, and no Content-Type line is sent.
    const CStringA auth = AzureSignSharedKeyLite(sMethod, url, CStringA(), date, xms, m_sAccountA, m_sKeyA);
    CStringA host = m_sHostA;
    // Off the scheme's default port the port is part of the Host header.
    if (m_connParams.m_nPort != 0 && m_connParams.m_nPort != GetDefaultPort())
        host.AppendFormat(":%d", m_connParams.m_nPort);
    txn.m_sVerbA = sMethod;
    txn.m_sUriA = url;
    txn.m_sReqHeadersA = xms + other + "Date: " + date + "\r\n" + auth + "\r\nHost: " + host + "\r\n";
    txn.m_bStdHeaders = false;
    // A redirect is answered as an error: its target is the service's to name, not ours to follow.
    txn.m_bFollowRedirects = false;
    if (AzureFileApiRequest(txn, eErr, sErr))
        return true;
    // The share's quota shows only in the status text, which AzureFileApiRequest puts right after
    // "Server says: ". The test asks for position 0, so the same words later in a message do not
    // count.
    if (sErr.Find(u"Server says: The specified share is full") == 0)
        eErr = kNerErrKindDiskFull;
    return false;
}

// Sends a transaction whose head is already signed until it succeeds, fails for good or may wait
// no longer. Lost connections and transient refusals go round again; the rest return false with
// the reason in eErr and sErr.
bool AzureFileApiFileSys::AzureFileApiRequest(NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    BeginOperation();
    for (int attempt = 0;;) {
        if (m_pProgress != nullptr && m_pProgress->CheckStop(eErr, sErr))
            return false;
        if (++attempt >= kMaxAttempts) {
            sErr += u"; AzureFileApiFileSys: Too many retries";
            Message(2, sErr);
            return false;
        }
        m_hRequest.Close();
        // Cleared on each pass, so that the kind left by the last failure cannot steer the
        // decisions about this reply.
        eErr = 0;
        sErr.Empty();
        bool ok = m_connection.SendRecv(m_hRequest, txn, eErr, sErr);
        m_hRequest.Close();
        // SendRecv succeeds once a reply has arrived, whatever its status. Anything outside 200 to
        // 299 becomes a failure here, with 404 as its own kind so that callers can tell a missing
        // item from a refusal.
        if (ok && (txn.m_nStatus < 200 || txn.m_nStatus > 299)) {
            ok = false;
            eErr = txn.m_nStatus == 404 ? kNerErrKindNotFound : kNerErrKindBadData;
            sErr.Format(u"Server says: %S (status code %d)", txn.m_sStatusTextA, static_cast<int>(txn.m_nStatus));
        }
        if (ok) {
            m_bGaveUp = false;
            m_bConnectionLost = false;
            m_retry.ReportRecovered();
            return true;
        }
        // A reply that does not fit in memory is the server's fault, not a lost connection.
        if (txn.m_n64RecvBodyLen > kNerHttpMaxMemoryBody) {
            eErr = kNerErrKindBadData;
            sErr.Format(u"reply body of %lld bytes is too large to be read",
                        static_cast<long long>(txn.m_n64RecvBodyLen));
            m_connection.Close(true);
            return false;
        }
        // The stop check writes into its own variables, so the failure of the request stays in
        // eErr and sErr.
        DWORD stopErr = 0;
        CStringW stopText;
        if ((m_pProgress != nullptr && m_pProgress->CheckStop(stopErr, stopText)) || NerIsFatalCopyError(eErr)) {
            m_connection.Close(true);
            return false;
        }
        const bool lost = eErr == kNerErrKindNetwork && m_bReconnect;
        // The service's own transient refusals: busy, throttled, or failed inside.
        const bool transient = eErr == kNerErrKindBadData && (txn.m_nStatus == 429 || (txn.m_nStatus >= 500 &&
                                                                                         txn.m_nStatus <= 599));
        // Only a lost connection is closed before the wait. After a 503 the service has answered,
        // so the connection is kept for the next pass.
        if (lost || transient) {
            if (lost)
                m_connection.Close(true);
            const CStringW last = sErr;
            if (!m_retry.WaitBeforeRetry(txn.m_sVerbA, last, eErr, sErr)) {
                m_bGaveUp = true;
                m_bConnectionLost = lost;
                return false;
            }
            continue;
        }
        // Only failures that are not retried get here. A 409 for a folder with content, for
        // example, has its code and message added to the status text, and the kind becomes
        // kNerErrKindNotEmpty. If the body cannot be read as an error document, the status text
        // stands alone.
        if (!txn.m_sRespBodyA.IsEmpty()) {
            AzureFileErrorPair pair;
            DWORD rErr = 0;
            CStringW rText;
            if (AzureFileReadErrorBody(txn.m_sRespBodyA, pair, rErr, rText) && !pair.m_sCode.IsEmpty()) {
                sErr.AppendFormat(u": %s : %s", pair.m_sCode.GetString(), pair.m_sMessage.GetString());
                if (pair.m_sCode == u"DirectoryNotEmpty")
                    eErr = kNerErrKindNotEmpty;
            }
        }
        return false;
    }
}

} // namespace NER
