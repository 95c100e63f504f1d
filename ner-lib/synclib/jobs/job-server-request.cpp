// The rules every request to the job server follows: the machine's values, the form body, the
// pooled connections and the reading of the answer.
#include <cstdlib>

#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-pool.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "platform/osfacts.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/startup/profile-options.h"

namespace NER {

namespace {

// The job server's own pool: a runner's requests reuse their kept-alive connection, and the
// connections can be dropped together when the runner's settings change.
NerHttpConnPool& JobServerPool() {
    static NerHttpConnPool pool;
    return pool;
}

void PrepareTxn(NerHttpTxn& txn, const CStringA& sBody) {
    txn.m_sVerbA = "POST";
    txn.m_sReqBodyA = sBody;
    txn.m_nBodyKind = 0;
    NerHttpAppendHeaderLine(txn.m_sReqHeadersA, "Content-Type", "application/x-www-form-urlencoded");
    // The job server answers where it stands: a redirect would carry the runner's credentials
    // and its reports to whatever host it names.
    txn.m_bFollowRedirects = false;
}

bool CheckStatus(const NerHttpTxn& txn, DWORD& eErr, CStringW& sErr) {
    if (txn.m_nStatus == 200)
        return true;
    eErr = 9;
    sErr.Format(u"job server answered with status %d %s", static_cast<int32_t>(txn.m_nStatus),
                NerUtf8ToWide(txn.m_sStatusTextA));
    return false;
}

} // namespace

int32_t KrEnterprisePlatformId() {
    return 9;
}

int32_t KrEnterpriseServerOs() {
    return NerDisplayVisible(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")) ? 0 : 1;
}

CStringW KrEnterpriseOsInfo() {
    NerOsRelease release;
    NerReadOsRelease(release);
    NerKernelInfo kernel;
    int err = 0;
    NerReadKernelInfo(kernel, err);
    std::string text = release.sName.empty() ? kernel.sSysName : release.sName;
    if (!kernel.sRelease.empty())
        text += " " + kernel.sRelease;
    return NerUtf8ToWide(CStringA(text.c_str()));
}

CStringA KrEnterpriseVersion() {
    CStringA version;
    version.Format("%d.%d.%d.%d", kKrVersion[0], kKrVersion[1], kKrVersion[2], kKrVersion[3]);
    return version;
}

CStringA KrEnterpriseFormValue(const CStringW& value) {
    return NerFormEncode(NerWideToUtf8(value));
}

CStringA KrEnterpriseFormValueA(const CStringA& bytes) {
    return NerFormEncode(bytes);
}

NerHttpConnParams KrEnterpriseParams(const EntepriseRunnerSettings& settings, const char* pszPath,
                                     bool bWithCredentials) {
    NerHttpConnParams params;
    params.m_sUrl = settings.JobServerUrl + NerUtf8ToWide(CStringA(pszPath));
    if (bWithCredentials) {
        params.m_sUserId = settings.UserId;
        params.m_sPasswd = settings.Password;
    }
    params.m_bIgnoreCertErrors = settings.AllowBadCerts;
    return params;
}

bool KrEnterpriseChannelTrusted(const EntepriseRunnerSettings& settings) {
    return settings.JobServerUrl.StartsWithNoCase(u"https://") && !settings.AllowBadCerts;
}

bool KrEnterpriseAnswer(const CStringA& sBody, CStringA& sAnswer, DWORD& eErr, CStringW& sErr) {
    sAnswer = sBody;
    sAnswer.Trim();
    if (!sAnswer.StartsWithNoCase("error: "))
        return true;
    const CStringA text = sAnswer.Mid(7);
    CStringW wide;
    CStringW sBad;
    if (!NerNarrowToWideEx(true, text, wide, sBad))
        wide = CStringW(text.GetString());
    eErr = 0;
    sErr = wide;
    return false;
}

bool KrEnterpriseDoTxn(NerHttpConnParams& params, const CStringA& sBody, CStringA& sAnswer, DWORD& eErr,
                       CStringW& sErr) {
    NerHttpTxn txn;
    PrepareTxn(txn, sBody);
    NerHttpConnection* pConn = nullptr;
    bool bReused = false;
    DWORD e = 0;
    CStringW t;
    if (!NerHttpConnectPooled(params, pConn, JobServerPool(), bReused, txn, nullptr, e, t)) {
        JobServerPool().Release(params, pConn); // not connected: destroyed
        eErr = e;
        sErr = u"Opening Connection: " + t;
        return false;
    }
    CNerInternetHandle hRequest;
    const bool ok = pConn->SendRecv(hRequest, txn, eErr, sErr);
    hRequest.Close();
    if (!ok)
        pConn->Close(true);
    JobServerPool().Release(params, pConn);
    if (!ok)
        return false;
    if (!CheckStatus(txn, eErr, sErr))
        return false;
    eErr = 0;
    return KrEnterpriseAnswer(txn.m_sRespBodyA, sAnswer, eErr, sErr);
}

bool KrEnterpriseDoTxnAndClose(NerHttpConnParams& params, const CStringA& sBody, CStringA& sAnswer,
                               DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    PrepareTxn(txn, sBody);
    if (!NerHttpDoTxnAndClose(txn, params, nullptr, eErr, sErr))
        return false;
    if (!CheckStatus(txn, eErr, sErr))
        return false;
    eErr = 0;
    return KrEnterpriseAnswer(txn.m_sRespBodyA, sAnswer, eErr, sErr);
}

void KrEnterpriseCloseConnections() {
    JobServerPool().CloseAll();
}

} // namespace NER
