// The Microsoft sign-in's callback connections and the page that ends the sign-in.
#include "krfilesys/core/KrOAuth2MsDrive.h"

#include <atomic>
#include <mutex>

#include "krfilesys/core/KrOAuth2.h"
#include "portable/net/ner-server-txn.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

struct Outcome {
    std::mutex lock;
    CStringA text;
    std::atomic<bool> answered{false};
};

Outcome& TheOutcome() {
    static Outcome outcome;
    return outcome;
}

void Publish(const CStringA& sText) {
    Outcome& o = TheOutcome();
    {
        std::lock_guard<std::mutex> guard(o.lock);
        o.text = sText;
    }
    o.answered.store(true, std::memory_order_release);
}

} // namespace

void KrOAuth2ClearOutcome() {
    Outcome& o = TheOutcome();
    std::lock_guard<std::mutex> guard(o.lock);
    o.text.Empty();
    o.answered.store(false, std::memory_order_release);
}

bool KrOAuth2Answered() {
    return TheOutcome().answered.load(std::memory_order_acquire);
}

CStringA KrOAuth2OutcomeText() {
    Outcome& o = TheOutcome();
    std::lock_guard<std::mutex> guard(o.lock);
    return o.text;
}

bool KrOAuth2MsDriveServer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    // A reply of the sign-in's own (the service chooser) keeps the connection for the next.
    for (;;) {
        NerServerTxn txn;
        // No progress: the request line may carry the code, and no log line may.
        txn.m_pProgress = nullptr;
        txn.m_bStandardHeaders = false;
        bool bEnd = false;
        if (!txn.RecvRequest(*m_pSocket, bEnd, eErr, sErr))
            return false;
        if (bEnd)
            return true;
        bool bWritten = false;
        CStringW sWhy;
        const bool ok = ProcessRedirect(txn, bWritten, sWhy);
        DWORD eStop = 0;
        CStringW sStop;
        if (GetServerTreeRoot()->CheckStop(eStop, sStop))
            return true;
        if (ok && bWritten) {
            if (!txn.SendResponse(*m_pSocket, eErr, sErr))
                return false;
            continue;
        }
        const CStringA message = ok ? CStringA(kKrOAuth2GrantedText) : "OAuth2 Error: " + NerWideToUtf8(sWhy);
        txn.m_nStatus = 200;
        txn.m_sStatusText = "OK";
        txn.m_eErrKind = 0;
        txn.m_sExtraHeaders = "Content-Type: text/html\r\nDate: " + KrOAuth2PageDate() + "\r\nConnection: close\r\n";
        txn.m_sRespBody = KrOAuth2PageBody(message);
        // The waiting sign-in reads the text once it sees the flag; the browser's page is a
        // courtesy whose failure changes nothing. The page says "Connection: close", so the
        // connection ends with it rather than waiting for a browser to hang up.
        DWORD eSend = 0;
        CStringW sSend;
        txn.SendResponse(*m_pSocket, eSend, sSend);
        Publish(message);
        return true;
    }
}

} // namespace NER
