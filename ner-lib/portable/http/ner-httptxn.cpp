/*
 * Copies and clears the record of one HTTP exchange. Assignment gives the target its own request
 * text, while a body held elsewhere stays shared through the pointer, so the caller's buffer must
 * outlive both records. Reset() puts request and response fields back to their starting values.
 * ResetResponse() clears response fields alone and leaves the request and its options ready for
 * another send.
 */
#include "portable/http/ner-httptxn.h"

namespace NER {

NerHttpTxn& NerHttpTxn::operator=(const NerHttpTxn& other) {
    // Without this test, self-assignment would empty m_setCookieLines below before copying it from
    // itself.
    if (this == &other)
        return *this;
    m_sVerbA = other.m_sVerbA;
    m_sRealVerbA = other.m_sRealVerbA;
    m_sUriA = other.m_sUriA;
    m_sRealPathA = other.m_sRealPathA;
    m_sReqHeadersA = other.m_sReqHeadersA;
    m_reqHeaders.Copy(other.m_reqHeaders);
    m_bStdHeaders = other.m_bStdHeaders;
    m_nBodyKind = other.m_nBodyKind;
    m_sReqBodyA = other.m_sReqBodyA;
    // A body of kind 0 points at the record's own text; the copy points at its own.
    m_pReqBody = other.m_pReqBody == reinterpret_cast<const BYTE*>(other.m_sReqBodyA.GetString())
                     ? reinterpret_cast<const BYTE*>(m_sReqBodyA.GetString())
                     : other.m_pReqBody;
    m_n64ReqBodyLen = other.m_n64ReqBodyLen;
    m_n64UploadedLen = other.m_n64UploadedLen;
    m_bCheckStatus = other.m_bCheckStatus;
    m_bFollowRedirects = other.m_bFollowRedirects;
    m_bRetryOnConnLoss = other.m_bRetryOnConnLoss;
    m_nStatus = other.m_nStatus;
    m_sStatusTextA = other.m_sStatusTextA;
    m_respHeaders.Copy(other.m_respHeaders);
    // AddTailList() appends, so lines left from an earlier response must go first.
    m_respCookies.m_setCookieLines.RemoveAll();
    m_respCookies.m_setCookieLines.AddTailList(&other.m_respCookies.m_setCookieLines);
    m_respCookies.m_cookies.Copy(other.m_respCookies.m_cookies);
    m_nRespBodyMode = other.m_nRespBodyMode;
    m_bReadToEnd = other.m_bReadToEnd;
    m_bRespBodyDone = other.m_bRespBodyDone;
    m_n64RecvBodyLen = other.m_n64RecvBodyLen;
    m_n64RecvBodyDone = other.m_n64RecvBodyDone;
    m_sRespBodyA = other.m_sRespBodyA;
    m_sServerA = other.m_sServerA;
    return *this;
}

void NerHttpTxn::Reset() {
    m_sVerbA.Empty();
    m_sRealVerbA.Empty();
    m_sUriA.Empty();
    m_sRealPathA.Empty();
    m_sReqHeadersA.Empty();
    m_reqHeaders.RemoveAll();
    m_bStdHeaders = true;
    m_nBodyKind = 0;
    m_sReqBodyA.Empty();
    m_pReqBody = nullptr;
    m_n64ReqBodyLen = 0;
    m_n64UploadedLen = 0;
    m_bCheckStatus = true;
    m_bFollowRedirects = true;
    m_bRetryOnConnLoss = true;
    m_nStatus = 0;
    m_sStatusTextA.Empty();
    m_respHeaders.RemoveAll();
    m_respCookies.m_cookies.RemoveAll();
    m_nRespBodyMode = 0;
    m_bReadToEnd = true;
    m_bRespBodyDone = false;
    m_n64RecvBodyLen = 0;
    m_n64RecvBodyDone = 0;
    m_sRespBodyA.Empty();
    m_sServerA.Empty();
}

void NerHttpTxn::ResetResponse() {
    m_nStatus = 0;
    m_sStatusTextA.Empty();
    m_respHeaders.RemoveAll();
    // m_setCookieLines is left alone here, as in Reset().
    m_respCookies.m_cookies.RemoveAll();
    // -1 marks the length as unknown until a response tells it; the 0 that Reset() sets would read
    // as an empty body.
    m_n64RecvBodyLen = -1;
    m_bRespBodyDone = false;
    m_sRespBodyA.Empty();
}

} // namespace NER
