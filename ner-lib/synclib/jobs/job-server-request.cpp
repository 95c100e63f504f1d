// The rules every request to the job server follows: the machine's values, the form body, the
// cached connections and the reading of the answer.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "platform/osfacts.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/startup/profile-options.h"

namespace NER {

namespace {

constexpr size_t kMaxIdleConnections = 10;

// One idle connection and what it was opened for: a connection is handed again only to a request
// for the same server, scheme, certificate rule and credentials.
struct IdleConnection {
    CStringA key;
    std::unique_ptr<NerHttpConnection> conn;
};

std::mutex g_cacheLock;
std::vector<IdleConnection> g_idle;

CStringA CacheKey(const NerHttpConnParams& p) {
    CStringA key;
    key.Format("%s|%d|%d|%d|", p.m_sHostA, p.m_nPort, p.m_bHttps ? 1 : 0, p.m_bIgnoreCertErrors ? 1 : 0);
    // The credentials only as a part of the key in memory; the key is never shown.
    key += NerWideToUtf8(p.m_sUserId);
    key += '\x01';
    key += NerWideToUtf8(p.m_sPasswd);
    return key;
}

std::unique_ptr<NerHttpConnection> TakeIdle(const CStringA& key) {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    for (size_t i = 0; i < g_idle.size(); ++i) {
        if (g_idle[i].key == key) {
            std::unique_ptr<NerHttpConnection> conn = std::move(g_idle[i].conn);
            g_idle.erase(g_idle.begin() + static_cast<std::ptrdiff_t>(i));
            return conn;
        }
    }
    return nullptr;
}

void GiveBack(const CStringA& key, std::unique_ptr<NerHttpConnection> conn) {
    if (conn->m_bConnected) {
        std::lock_guard<std::mutex> hold(g_cacheLock);
        if (g_idle.size() < kMaxIdleConnections) {
            g_idle.push_back({key, std::move(conn)});
            return;
        }
    }
    conn->Close(true);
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
    CNerUrl url;
    if (!url.Parse(params.m_sUrl.GetString())) {
        eErr = 6;
        sErr = u"Opening Connection: cannot crack URL " + params.m_sUrl;
        return false;
    }
    params.m_sHostA = url.GetHostName();
    params.m_nPort = url.GetPort();
    params.m_bHttps = CStringW(url.GetSchemeName()).CompareNoCase(u"https") == 0;
    const CStringA key = CacheKey(params);
    NerHttpTxn txn;
    PrepareTxn(txn, sBody);
    std::unique_ptr<NerHttpConnection> conn = TakeIdle(key);
    if (conn) {
        txn.m_sUriA = url.GetPathAndExtra();
        if (txn.m_sUriA.IsEmpty())
            txn.m_sUriA = "/";
    } else {
        conn = std::make_unique<NerHttpConnection>();
        DWORD e = 0;
        CStringW t;
        if (!NerHttpConnectUrl(params, *conn, txn, nullptr, e, t)) {
            conn->Close(true);
            eErr = e;
            sErr = u"Opening Connection: " + t;
            return false;
        }
    }
    CNerInternetHandle hRequest;
    const bool ok = conn->SendRecv(hRequest, txn, eErr, sErr);
    hRequest.Close();
    if (!ok) {
        conn->Close(true);
        return false;
    }
    GiveBack(key, std::move(conn));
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
    std::vector<IdleConnection> idle;
    {
        std::lock_guard<std::mutex> hold(g_cacheLock);
        idle.swap(g_idle);
    }
    for (IdleConnection& c : idle)
        c.conn->Close(true);
}

} // namespace NER
